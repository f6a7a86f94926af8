#include "platform/format_message.h"

#include <windows.h>

#include "platform/win32/native.h"

namespace korven::platform {

std::optional<std::u16string> format_system_message(uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) return std::nullopt;
  std::u16string out = win32::from_wide(std::wstring_view(text, length));
  LocalFree(text);
  return out;
}

}  // namespace korven::platform
