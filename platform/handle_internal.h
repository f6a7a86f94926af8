#ifndef KORVEN_PLATFORM_HANDLE_INTERNAL_H_
#define KORVEN_PLATFORM_HANDLE_INTERNAL_H_

#include <sys/types.h>

#include <set>

#include "platform/handle.h"

// Shared by the platform's handle files only; nothing outside platform/ includes this.
namespace korven::platform::detail {

// Turns a freshly opened host descriptor into a handle: moves it to 3 or above (closing the
// original), keeps it close-on-exec, and records the inheritable flag. Returns kInvalidHandle
// with the last error set on failure (the descriptor is closed then).
Handle adopt_descriptor(int fd, bool inheritable);

// The handles whose inheritable flag is set and that are still open.
std::set<Handle> inheritable_handles();

// Records a process handle (a pidfd) and the process id it stands for.
void register_process(Handle h, pid_t pid);

// Called by close_handle before the descriptor goes: forgets a process handle and lets a child
// that still runs be reaped when it ends. No effect on other handles.
void release_process(Handle h);

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_HANDLE_INTERNAL_H_
