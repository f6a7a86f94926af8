#include "platform/environment_block.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {

std::optional<std::u16string> environment_strings() {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return std::nullopt;
  // The block ends with an empty entry: two NULs in a row.
  const wchar_t* end = block;
  while (end[0] != L'\0' || end[1] != L'\0') ++end;
  std::u16string out = win32::from_wide(std::wstring_view(block, end - block + 2));
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace korven::platform
