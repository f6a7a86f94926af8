#ifndef KORVEN_PLATFORM_HOST_VIEW_H_
#define KORVEN_PLATFORM_HOST_VIEW_H_

// One call's view of the host. While a scope lives on a thread, what that thread reads of the
// host's layout is read once and held until the outermost scope ends, so the work of one call
// sees one machine and pays for reading it once.
//
// Linux stand-in: the checked host root, the drives found in its drive table (letter and
// target) and the system folders under it (sys, dev, proc, etc, run), and the volume table. A
// drive letter the held table does not have is looked up again, the table folder checked anew,
// as a drive may appear while the call waits for it. Nothing else is held: every file opened
// later is judged at its own open, as it is outside a scope. Outside every scope each lookup
// reads the host again.
// Windows: the system keeps this itself; the scope does nothing.
namespace korven::platform {

class HostViewScope {
 public:
  HostViewScope();
  ~HostViewScope();
  HostViewScope(const HostViewScope&) = delete;
  HostViewScope& operator=(const HostViewScope&) = delete;

 private:
  bool outermost_;  // whether this scope made the thread's view and ends it
};

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_HOST_VIEW_H_
