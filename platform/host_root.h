#ifndef KORVEN_PLATFORM_HOST_ROOT_H_
#define KORVEN_PLATFORM_HOST_ROOT_H_

#include <optional>
#include <string>
#include <string_view>

// The Linux stand-in's map between Windows paths and the host. On Windows the two are one: the
// drive table is the system's own, current_directory() is GetCurrentDirectoryW, to_host_path and
// to_windows_path give the path back unchanged (as UTF-8 and UTF-16), and host_root() is only
// the variable's value, empty when unset.
namespace korven::platform {

// The host root: the folder named by KORVEN_HOST_ROOT, or "$HOME/.korven-host" when unset
// (without HOME, under the home folder the password database gives the effective user). Read at
// each call, so tests may point it elsewhere.
// Linux stand-in: answers the folder's real path (links resolved as far as it exists, so every
// spelling of one folder gives one answer), and refuses a host root that another user could
// change: one owned by another user than this one or root, writable by group or others, or
// lying in a folder that another user owns or that others may write without the sticky bit; and
// one that does not exist yet where others may make it first (a folder they may write, sticky
// or not). Each call reads the drive table through the folder it checked, never its path again.
// The refusal, and the lack of any home folder, is a std::runtime_error naming the cause; every
// call of this header that reads the drive table passes it on.
// Windows: never throws.
std::string host_root();

// The Windows current directory: the host working directory mapped back through the drive
// table. Empty, with the last error set, when no drive covers the working directory.
std::u16string current_directory();

// Absolute (against current_directory()) and lexically normal, in the system's full form
// (as_full_path: "C:\p\x\." is "C:\p\x"). An empty path stays empty; a relative path stays
// relative when there is no current directory (to_host_path then refuses it).
std::u16string absolute_normal(std::u16string_view windows_path);

// Maps a Windows path onto the host. The drive letter is looked up in
// `<host root>/dosdevices/<letter>:` (a symbolic link to the host folder standing for that drive);
// with no `dosdevices` folder, "Z:" is "/" and every other drive is unknown. Each component is
// matched as NTFS would: an exact name wins, else the entry equal to it ignoring case; a component
// that matches nothing is kept as written (so new files can be created). "\\?\C:\..." maps as
// "C:\..." with its names taken as written ("NUL.json" is a file there). Relative paths are made
// absolute first. A path whose normal form ends in a separator maps to a host path ending in '/',
// so it can only reach a folder.
// Returns nullopt and sets the last error when the path cannot name a host file: an empty path or
// an unknown drive (ERROR_PATH_NOT_FOUND, 3), a drive whose table entry or target another user
// could change (Linux stand-in: ERROR_ACCESS_DENIED, 5, the reason naming the entry as the last
// error's detail, win_error.h), a UNC path or a "\\?\" path that names no drive
// (ERROR_BAD_NETPATH, 53), text that is not valid UTF-16 or that valid_windows_path_names
// (win_path.h) refuses, "\\.\" paths among them (ERROR_INVALID_NAME, 123), as the Windows build
// refuses it, and "\\?\C:" with nothing after it (ERROR_INVALID_NAME): on Windows that is the
// volume's device, no file or folder, which the Windows build's file calls refuse with their own
// errors (a status query 50, a listing 66).
// Linux stand-in only: a host folder may hold several entries equal ignoring case, which NTFS
// cannot, and another user may add one beside the user's own in a shared folder. A component
// that has no exact entry and matches several is refused (ERROR_INVALID_NAME, as no Windows
// program could name one of them so) rather than one of them chosen. A listing of such a folder
// passes the refusal on as ERROR_DIRECTORY, as it does every refused folder path whose names pass.
std::optional<std::string> to_host_path(std::u16string_view windows_path);

// Maps an absolute host path back to a Windows path through the drive table (the drive whose
// target is the longest prefix of the path), "Z:" for "/" when there is no table. Nullopt, with
// the last error set, when no drive covers the path (3) or a name in it is not UTF-8 or holds a
// backslash (123).
std::optional<std::u16string> to_windows_path(std::string_view host_path);

// True when the drive letter names something that is there. Linux stand-in: its table entry
// exists and resolves to an existing folder. Windows: GetDriveTypeW of the letter's root
// (get_drive_type) answers anything but DRIVE_NO_ROOT_DIR, DRIVE_UNKNOWN included.
bool drive_in_use(char16_t letter);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_HOST_ROOT_H_
