#ifndef KORVEN_PLATFORM_NAMED_EVENT_H_
#define KORVEN_PLATFORM_NAMED_EVENT_H_

#include <cstdint>
#include <string_view>

#include "platform/handle.h"

namespace korven::platform {

// Named events ("Local\..."), which processes use to find and signal each other. An event
// exists while its creator holds it: it disappears when the creator closes it or ends. Names
// are exact (case counts) and belong to the host root in use, so separate host roots never see
// each other's events.
// Events belong to a user, too, and no other user can take, reach or set them. The two builds
// differ in how another user's event of the same name shows: on Linux each user's events live in
// a folder of that user's only, so it is another event, invisible here, which neither blocks
// creating this user's event nor opens in its place; on Windows the session's namespace and the
// event's access list keep other users out, and one that shares the session finds the name
// taken and is refused access (ERROR_ACCESS_DENIED (5)).

// Creates the event `name` (CreateEventW), not set. Creation is exclusive: an event of that name
// that exists already fails with ERROR_ALREADY_EXISTS (183). Returns kInvalidHandle with the
// last error set on failure (ERROR_INVALID_NAME (123) for an empty name or one that is not valid
// UTF-16, ERROR_FILENAME_EXCED_RANGE (206) on Windows for a name too long for the system;
// Linux hashes long names, so takes any length). Linux also fails with ERROR_ACCESS_DENIED (5) when
// the user's event folder is taken by something it cannot trust (another user's folder, a link,
// wider access).
Handle create_event(std::u16string_view name);

// Opens the existing event `name` to set it (OpenEventW with EVENT_MODIFY_STATE). Returns
// kInvalidHandle with ERROR_FILE_NOT_FOUND (2) when no such event exists, or another last error
// (Linux stand-in: ERROR_PATH_NOT_FOUND, 3, with a detail naming /proc/self/fd, where no /proc is
// mounted: the events are reached through it, and none could be told absent).
Handle open_event(std::u16string_view name);

// Sets an event opened with open_event (SetEvent). Setting an event that is already set, or
// whose creator has just gone, succeeds. False with the last error set on failure. Linux: a set
// is a message to the creator, and one that finds the creator's queue full waits up to 2 s of the
// steady clock for room and then fails with ERROR_WAIT_TIMEOUT (258) rather than report a set
// that never arrived.
bool set_event(Handle event);

// Waits on an event made by create_event until it is set or `timeout_ms` (kInfinite: no limit)
// have passed; a set that was seen is consumed. Returns kWaitObject0, kWaitTimeout or
// kWaitFailed (last error set).
uint32_t wait_for_event(Handle event, uint32_t timeout_ms);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_NAMED_EVENT_H_
