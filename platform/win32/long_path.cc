#include <windows.h>

#include "platform/host_root.h"
#include "platform/win32/native.h"
#include "platform/win_path.h"

namespace korven::platform::win32 {

std::optional<std::wstring> long_path(std::u16string_view path) {
  const std::u16string root = root_name(path);
  const bool literal = root.starts_with(u"\\\\?\\") || root.starts_with(u"\\\\.\\") ||
                       root.starts_with(u"//?/") || root.starts_with(u"//./");
  if (literal) return wide(path);
  // Every name must mean what it means for any other program, with or without the prefix.
  for (size_t begin = root.size(); begin < path.size();) {
    size_t end = begin;
    while (end < path.size() && path[end] != u'\\' && path[end] != u'/') ++end;
    if (end > begin && !valid_windows_name(path.substr(begin, end - begin))) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    begin = end + 1;
  }
  const bool drive = root.size() == 2 && root[1] == u':';
  const bool unc = root.size() > 2;
  if ((!drive && !unc) || !has_root_directory(path)) return wide(path);
  // Behind the prefix the system takes every name as written, so the path is made normal here.
  const std::u16string normal = lexically_normal(path);
  if (drive) return L"\\\\?\\" + wide(normal);
  return L"\\\\?\\UNC\\" + wide(std::u16string_view(normal).substr(2));
}

}  // namespace korven::platform::win32
