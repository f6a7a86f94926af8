#include "platform/system_directory.h"

#include <windows.h>

#include "platform/win32/native.h"

namespace korven::platform {

size_t system_directory(char16_t* buffer, size_t capacity) {
  std::optional<std::u16string> path = win32::read_sized_string(
      [](wchar_t* out, DWORD units) { return GetSystemDirectoryW(out, units); });
  if (!path) return 0;
  if (path->size() + 1 > capacity) return path->size() + 1;
  path->copy(buffer, path->size());
  buffer[path->size()] = u'\0';
  return path->size();
}

}  // namespace korven::platform
