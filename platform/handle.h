#ifndef KORVEN_PLATFORM_HANDLE_H_
#define KORVEN_PLATFORM_HANDLE_H_

#include <cstdint>

namespace korven::platform {

// A kernel object handle (HANDLE): a pipe end, the NUL device, a file, a process or an event.
// An opaque pointer-sized value; a child that inherits a handle finds it under the same value, and
// 0 never names an object. On Linux it holds a descriptor number, always 3 or above, which is
// close-on-exec at the host level; whether a child may inherit it is the handle's inheritable
// flag, which only matters to create_process. On Windows it holds the system's HANDLE.
using Handle = std::intptr_t;

// INVALID_HANDLE_VALUE. 0 is never a valid handle either.
inline constexpr Handle kInvalidHandle = -1;

inline bool handle_is_valid(Handle h) {
  return h != 0 && h != kInvalidHandle;
}

// Closes a handle (CloseHandle). A process handle whose child still runs lets the child go on
// and reaps it when it ends. False with the last error set for a handle that is not open.
bool close_handle(Handle h);

// Sets or clears the inheritable flag (SetHandleInformation with HANDLE_FLAG_INHERIT).
// False with ERROR_INVALID_HANDLE (6) for a handle that is not open.
bool set_handle_inheritable(Handle h, bool inheritable);

// Whether the handle's inheritable flag is set.
bool handle_is_inheritable(Handle h);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_HANDLE_H_
