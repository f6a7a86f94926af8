#include "platform/format_message.h"

#include <windows.h>

#include <memory>

#include "common/utf.h"
#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

struct LocalDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

}  // namespace

std::optional<std::u16string> format_system_message(uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Owned before anything else can throw, so the system's buffer goes on every path.
  const std::unique_ptr<wchar_t, LocalDeleter> owned(text);
  if (length == 0 || text == nullptr) return std::nullopt;
  return win32::from_wide(std::wstring_view(text, length));
}

// The system's texts, the same as system_error_text gives, so a std::system_error and an
// inventory record say one thing for one number.
std::string win_error_text(uint32_t code) {
  return utf16_to_utf8_for_message(system_error_text(code));
}

}  // namespace korven::platform
