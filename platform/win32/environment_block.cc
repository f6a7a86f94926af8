#include "platform/environment_block.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {

std::optional<std::u16string> environment_strings() {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return std::nullopt;
  // The block ends with an empty entry: two NULs in a row, or one NUL alone when it has no entry.
  const wchar_t* end = block;
  if (end[0] != L'\0') {
    while (end[0] != L'\0' || end[1] != L'\0') ++end;
  }
  std::u16string out;
  try {
    out = win32::from_wide(std::wstring_view(block, end - block + 1));
  } catch (...) {
    FreeEnvironmentStringsW(block);
    throw;
  }
  FreeEnvironmentStringsW(block);
  out.push_back(u'\0');
  return out;
}

}  // namespace korven::platform
