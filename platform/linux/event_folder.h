#ifndef KORVEN_PLATFORM_LINUX_EVENT_FOLDER_H_
#define KORVEN_PLATFORM_LINUX_EVENT_FOLDER_H_

#include <string>

// Where the named events of the effective user live: a folder that only this user can enter, so
// no other user can take an event's name first, reach an event or fill its queue, as the session
// namespace and the events' access lists keep other users out on Windows. Used by the named
// events only.
namespace korven::platform::detail {

// Opens that folder: "korven-events" in the user's runtime folder, the first of
// $XDG_RUNTIME_DIR, /run/user/<uid> and (for root) /run that is a folder of this user which no
// one else may write, in folders that only the user and root can change (as above a host root);
// without one, "korven-events" in the host root, which only the user and
// root can change too (a name in a shared folder such as /tmp could be taken first by anyone).
// With `create` set it is made first, mode 0700 (in the host root, the host root too when it
// does not exist yet). It is opened close-on-exec through the folder checked above it, and what
// was opened is checked rather than the name: a folder, not a link, owned by the effective user,
// with no access for group or others. Returns the descriptor, or -1 with the last error set:
// ERROR_FILE_NOT_FOUND (2) when it is missing and not to be made, ERROR_ACCESS_DENIED (5) when
// something else is there (another user's folder, a link, a file, wider access). Throws
// std::runtime_error when it falls to a host root that is refused.
int open_event_folder(bool create);

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_LINUX_EVENT_FOLDER_H_
