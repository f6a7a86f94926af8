#ifndef KORVEN_PLATFORM_PATH_IDENTITY_H_
#define KORVEN_PLATFORM_PATH_IDENTITY_H_

#include <optional>
#include <string>
#include <string_view>

namespace korven::platform {

// absolute_normal() for callers that need an absolute answer: throws std::system_error (Windows
// category, the last error) when a relative path cannot be made absolute because no drive covers
// the working directory. An empty path is returned empty.
std::u16string require_absolute_normal(std::u16string_view windows_path);

// The weakly canonical form of a Windows path: made absolute and lexically normal, then the
// longest leading part that exists is resolved (links followed, each name spelt as stored), and
// the rest is appended as written. Returns nullopt with the last error set when the path cannot
// be mapped onto the host or its existing part cannot be resolved. Never throws.
std::optional<std::u16string> weakly_canonical(std::u16string_view windows_path);

// Whether two paths name the same file (same volume, same file), so hard links and other aliases
// are found. Links are followed. Returns nullopt with the last error set when either path does
// not exist (ERROR_FILE_NOT_FOUND) or cannot be examined. Never throws.
std::optional<bool> same_file(std::u16string_view a, std::u16string_view b);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_PATH_IDENTITY_H_
