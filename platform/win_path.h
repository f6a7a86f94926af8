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

// `path` relative to `base`, lexically, as std::filesystem does with Windows rules: empty when
// the root names differ (compared ignoring case), one has a root directory and the other not, or
// a filename of either reads as a drive ("x\C:y"). Filenames are compared exactly.
std::u16string lexically_relative(std::u16string_view path, std::u16string_view base);

// The path without its last component ("C:\a\b" -> "C:\a", "C:\a" -> "C:\", "C:\" -> "C:\").
std::u16string parent_path(std::u16string_view path);

// The last component, empty when the path ends with a separator or is only a root.
std::u16string filename(std::u16string_view path);

// Appends `name` with one separator between them (separators leading `name` are dropped); an
// empty `directory` gives `name` unchanged.
std::u16string join_path(std::u16string_view directory, std::u16string_view name);

// Upper-cases one UTF-16 unit the way CompareStringOrdinal with case ignored does.
char16_t fold_case(char16_t unit);

// Ordinal comparison with case ignored; returns <0, 0 or >0.
int compare_ordinal_ignore_case(std::u16string_view a, std::u16string_view b);

inline bool equal_ignore_case(std::u16string_view a, std::u16string_view b) {
  return compare_ordinal_ignore_case(a, b) == 0;
}

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_WIN_PATH_H_
