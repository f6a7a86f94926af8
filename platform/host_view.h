#ifndef KORVEN_PLATFORM_HOST_VIEW_H_
#define KORVEN_PLATFORM_HOST_VIEW_H_

// One call's view of the host. While a scope lives on a thread, what that thread reads of the
// host's layout is read once and held until the outermost scope ends, so the work of one call
// sees one machine and pays for reading it once.
//
// Linux stand-in: the checked host root, the drives found in its drive table (letter and
// target) and the system folders under it (sys, dev, proc, etc, run), the volume table, the
// mounts and the devices the drives lie on, the module's own path, and the programs judged
// trusted (each taken as judged again only while the same file is at its path). A drive letter
// the held table does not have is looked up again, the table folder checked anew, as a drive may
// appear while the call waits for it. Once the call starts a program, which runs as the user and
// may change the host (a mount program adds its drive, a tool may relink one), the view holds
// nothing more: every later lookup of the call reads the host again. Nothing else is held: every
// file opened later is judged at its own open, as it is outside a scope. Outside every scope each
// lookup reads the host again.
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
