#ifndef KORVEN_PLATFORM_WIN_PATH_H_
#define KORVEN_PLATFORM_WIN_PATH_H_

#include <string>
#include <string_view>

namespace korven::platform {

// The Windows path algebra, as pure functions of UTF-16 text. Both '\' and '/' separate; results
// use '\'. Forms: drive "C:", UNC "\\server\share", the "\\?\" and "\\.\" prefixes
// ("\\?\C:\x", "\\?\UNC\server\share\x", "\\.\PhysicalDrive0"), root-relative "\x" and
// drive-relative "C:x".

// Whether `unit` separates the components of a path: '\' or '/'.
inline bool is_separator(char16_t unit) {
  return unit == u'\\' || unit == u'/';
}

// Returns the root name: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share",
// "\\.\PhysicalDrive0", or empty.
std::u16string root_name(std::u16string_view path);

// True for "\\?\C:" with nothing after it: the volume's device, which is no folder (without the
// prefix a bare drive is its current folder, and "\\?\C:\" is its root).
bool is_verbatim_drive(std::u16string_view path);

// The plain form of a "\\?\" path to a drive or a share: "\\?\C:\x" is "C:\x" and
// "\\?\UNC\server\share\x" is "\\server\share\x". Any other path ("\\?\C:" alone, which is the
// volume's device, "\\?\Volume{...}\x", every path without the prefix) is returned as it is.
// The names are not judged: in the plain form Windows' rules read them (valid_windows_path_names).
std::u16string without_verbatim_prefix(std::u16string_view path);

// True when a separator follows the root name (or starts a path without one).
bool has_root_directory(std::u16string_view path);

// True when the path names one place regardless of any current directory: a root name and a root
// directory, or a UNC or "\\?\" / "\\.\" form.
bool is_absolute(std::u16string_view path);

// Makes `path` absolute against `current_directory` (itself absolute), the way Windows does:
// "x" and "C:x" against the current directory when the drive matches (else against the root of
// that drive), "\x" against the current directory's root name. An absolute path is returned
// as it is, and so is an empty path. The result is not normalised.
std::u16string make_absolute(std::u16string_view path, std::u16string_view current_directory);

// Lexically normal form: separators as '\', repeated separators collapsed (the leading pair of a
// UNC path kept), "." removed, "x\.." removed, ".." directly below a root directory removed; an
// empty result is "." (an empty path stays empty); the drive letter keeps its case; a relative
// result whose first name reads as a drive ("C:x") keeps a ".\" in front. As in the
// standard library, a path that ended in a directory keeps one trailing separator ("a\b\",
// "a\.", "a\b\.." all give "a\"), except after a ".." that remains; so a normal form whose
// filename() is empty names a directory, never a file.
std::u16string lexically_normal(std::u16string_view path);

// `normal`, the lexically normal form of `given`, as the system's full form of a path has it: a
// "." or ".." that ends `given` leaves no separator behind, so "C:\p\x.json\." and
// "C:\p\x.json\y\.." name the file "C:\p\x.json", as every program opens them; a root keeps its
// separator, and a path given with a trailing separator keeps its own.
std::u16string as_full_path(std::u16string_view given, std::u16string normal);

// `path` relative to `base`, lexically, as std::filesystem does with Windows rules: empty when
// the root names differ (compared ignoring case), one has a root directory and the other not, or
// a filename of either reads as a drive ("x\C:y"). Filenames are compared exactly.
std::u16string lexically_relative(std::u16string_view path, std::u16string_view base);

// The path without its last component ("C:\a\b" -> "C:\a", "C:\a" -> "C:\", "C:\" -> "C:\").
std::u16string parent_path(std::u16string_view path);

// The last component, empty when the path ends with a separator or is only a root.
std::u16string filename(std::u16string_view path);

// Appends `name` with one separator between them (separators leading `name` are dropped); an
// empty `directory` gives `name` unchanged, and a bare drive "C:" gives "C:name", which names
// `name` in that drive's current folder as "C:" names the folder.
std::u16string join_path(std::u16string_view directory, std::u16string_view name);

// The path with one separator at its end (an empty path, or one that ends in a separator, is
// returned as it is). Windows' path rules read every name of such a path as a folder and none as
// its last name, which is how a folder is opened to be listed ("folder\*") or flushed. A bare
// drive "C:" names that drive's current folder, so it gives "C:.\" ("C:\" is the drive's root);
// "\\?\C:" (is_verbatim_drive) is no folder and is returned as it is.
std::u16string as_folder_path(std::u16string_view path);

// Whether NTFS can hold `name` as one name: not empty, no unit below U+0020 and none of
// \ / < > : " | ? * (':' would name a data stream).
bool valid_ntfs_name(std::u16string_view name);

// Whether every name of `path` names, for every Windows program, the file or folder of that name,
// so that the module reaches what they reach. Windows' own path rules read the last name (the one
// that ends the path; a path ending in a separator has none) otherwise than the folder names
// before it:
// - every name must be one NTFS can hold (valid_ntfs_name);
// - no name may end in a dot ("." and ".." aside): Windows drops it, so the name means another
//   file or folder;
// - the last name may not end in a space, which Windows drops too, nor be a DOS device name
//   (CON, PRN, AUX, NUL, the console's CONIN$ and CONOUT$, COM1 to COM9, LPT1 to LPT9, also
//   with the digits 1 to 3 written superscript), whatever its case, extension or spaces before
//   the extension, which Windows turns into the device. A folder named so ("con", "sp ",
//   "COM1.txt") is an ordinary folder;
// - a path that ends in a "." or ".." name may not leave a name ending in a space at its end:
//   Windows resolves them before it trims that name. It looks for a device in the last name as
//   given, so "con\." is the folder "con".
// Behind "\\?\" the system takes every name as written and resolves none: only '\' separates,
// and each name between two separators (one may end the path) must pass valid_ntfs_name and be
// neither "." nor "..", so a doubled separator or a dot name is refused, as Windows refuses it.
// Every other device form ("\\.\C:\x", "//?/C:/x", "//./C:/x") fails: the system normalises it as
// an ordinary path (so "\\.\C:\x.img." is "C:\x.img") but looks for no DOS device in it, and it
// may name a disk, a volume or a pipe rather than a file. The root name ("C:",
// "\\server\share") is not examined. Both builds refuse a file call on a path that fails this
// with ERROR_INVALID_NAME (123) before anything exists, rather than reach a file that other
// programs cannot.
bool valid_windows_path_names(std::u16string_view path);

// Upper-cases one UTF-16 unit the way CompareStringOrdinal with case ignored does.
char16_t fold_case(char16_t unit);

// Ordinal comparison with case ignored; returns <0, 0 or >0.
int compare_ordinal_ignore_case(std::u16string_view a, std::u16string_view b);

inline bool equal_ignore_case(std::u16string_view a, std::u16string_view b) {
  return compare_ordinal_ignore_case(a, b) == 0;
}

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_WIN_PATH_H_
