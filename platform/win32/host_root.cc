#include "platform/host_root.h"

#include <windows.h>

#include "common/utf.h"
#include "platform/process.h"
#include "platform/volume_api.h"
#include "platform/win32/native.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

// On Windows the system's own paths are the host's: no drive table stands between them, so the
// mappings below are the identity, spelt in UTF-8 where the host side is text.
namespace korven::platform {

std::string host_root() {
  return get_env("KORVEN_HOST_ROOT").value_or(std::string());
}

std::u16string current_directory() {
  return win32::read_sized_string(
             [](wchar_t* buffer, DWORD units) { return GetCurrentDirectoryW(units, buffer); })
      .value_or(std::u16string());
}

std::u16string absolute_normal(std::u16string_view windows_path) {
  if (windows_path.empty()) return std::u16string();
  if (is_absolute(windows_path)) return as_full_path(windows_path, lexically_normal(windows_path));
  const std::u16string current = current_directory();
  if (current.empty()) return std::u16string(windows_path);
  return as_full_path(windows_path, lexically_normal(make_absolute(windows_path, current)));
}

std::optional<std::string> to_host_path(std::u16string_view windows_path) {
  const std::u16string path = absolute_normal(windows_path);
  if (path.empty() || !is_absolute(path)) {
    set_last_error(kErrorPathNotFound);
    return std::nullopt;
  }
  if (!utf8_length(path)) {
    set_last_error(kErrorInvalidName);
    return std::nullopt;
  }
  return utf16_to_utf8(path);
}

std::optional<std::u16string> to_windows_path(std::string_view host_path) {
  std::optional<std::u16string> path = try_utf8_to_utf16(host_path);
  if (!path) set_last_error(kErrorInvalidName);
  return path;
}

bool drive_in_use(char16_t letter) {
  // Every type but "no root" is a drive that is there, DRIVE_UNKNOWN included: a letter the
  // system cannot classify is not free for a mount.
  const char16_t root[] = {letter, u':', u'\\', u'\0'};
  return get_drive_type(root) != kDriveNoRootDir;
}

}  // namespace korven::platform
