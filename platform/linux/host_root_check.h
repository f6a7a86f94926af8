#ifndef KORVEN_PLATFORM_LINUX_HOST_ROOT_CHECK_H_
#define KORVEN_PLATFORM_LINUX_HOST_ROOT_CHECK_H_

#include <optional>
#include <string>

// Whoever can change the host root chooses the drive table, the disks, the mount table and the
// programs the module starts from the system folder, so the stand-in takes only a host root that
// no other user can change. Used inside platform/linux/ only.
namespace korven::platform {

// The home folder of the effective user in the password database; nullopt when the account
// has no entry or its entry names no absolute folder.
std::optional<std::string> account_home();

// `path` made absolute and resolved through its symbolic links as far as it exists, the rest
// (which does not exist yet) appended as written without "." parts, repeated or trailing
// separators; ".." there goes up lexically.
// Throws std::runtime_error naming the path when its existing part cannot be inspected.
std::string real_path_so_far(const std::string& path);

// The real path of the host root `configured`, once it is known that only this user and the
// system can change it: the folder (when it exists) and every folder above it belong to the
// effective user or to root, and none can be written by group or others, except that a folder
// above it may if its sticky bit keeps others from moving what they do not own.
// Throws std::runtime_error with a message that names the folder at fault otherwise.
std::string checked_host_root(const std::string& configured);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_HOST_ROOT_CHECK_H_
