#ifndef KORVEN_PLATFORM_LINUX_HANDLE_INTERNAL_H_
#define KORVEN_PLATFORM_LINUX_HANDLE_INTERNAL_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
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

// What a child's supervisor tells the process that started it over the process handle: one
// message when the child started or could not be started, one when it ended. Sent whole.
inline constexpr int32_t kChildStarted = 1;  // value: the child's process id
inline constexpr int32_t kStartFailed = 2;   // value: the errno of the failed start
inline constexpr int32_t kChildExited = 3;   // code: the si_code, value: the si_status of its end
struct SupervisorMessage {
  int32_t kind;
  int32_t code;
  int32_t value;
};

// Reads what one receive of the channel gave (`size` bytes of `bytes`; the receive offers room
// for one byte more than a message, so a longer message shows as too long). Empty unless it is
// exactly one whole message the supervisor sends: a start with the child's process id (above 0),
// a failed start with its errno (above 0), each with code 0, or an end with code CLD_EXITED and
// an exit status of 0 to 255, or CLD_KILLED or CLD_DUMPED and a signal of 1 to 64.
std::optional<SupervisorMessage> read_supervisor_message(const void* bytes, size_t size);

// The one request the other way: kill the child.
inline constexpr char kKillRequest = 'k';

// Records a process handle (this end of the channel to the supervisor) and a descriptor that
// reads as ready once the program has ended (-1: none; taken over).
void register_process(Handle h, int watch);

// Called by close_handle before the descriptor goes: forgets a process handle and shuts its
// channel down, so that its supervisor leaves; a program still running goes on without it. No
// effect on other handles.
void release_process(Handle h);

// Called by close_handle before the descriptor goes: a named event this process created takes
// its socket file out of the event folder. No effect on other handles.
void release_event(Handle h);

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_LINUX_HANDLE_INTERNAL_H_
