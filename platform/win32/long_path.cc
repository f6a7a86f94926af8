#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win_path.h"

namespace korven::platform::win32 {
namespace {

std::optional<std::wstring> checked_long_path(std::u16string_view path, bool folder) {
  const std::u16string root = root_name(path);
  // Only "\\?\" takes names as written; every other device form fails the name rules below.
  const bool literal = root.starts_with(u"\\\\?\\");
  // Every name must mean what it means for any other program, with or without the prefix; a
  // name the system would refuse or resolve behind "\\?\" is refused before anything is reached.
  const std::u16string plain = folder && !literal ? as_folder_path(path) : std::u16string(path);
  if (!valid_windows_path_names(plain)) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  if (literal) return wide(path);
  const bool drive = root.size() == 2 && root[1] == u':';
  const bool unc = root.size() > 2;
  if ((!drive && !unc) || !has_root_directory(path)) return wide(plain);
  // Behind the prefix the system takes every name as written, so the path is made normal here,
  // as the system's full form would have it.
  const std::u16string normal = as_full_path(path, lexically_normal(path));
  if (drive) return L"\\\\?\\" + wide(normal);
  return L"\\\\?\\UNC\\" + wide(std::u16string_view(normal).substr(2));
}

}  // namespace

std::optional<std::wstring> long_path(std::u16string_view path) {
  return checked_long_path(path, false);
}

std::optional<std::wstring> long_folder_path(std::u16string_view path) {
  return checked_long_path(path, true);
}

}  // namespace korven::platform::win32
