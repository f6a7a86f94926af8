#include "platform/code_page.h"

#include <windows.h>

#include <climits>

#include "platform/win32/native.h"

namespace korven::platform {

std::optional<std::u16string> ansi_to_utf16(std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring text(static_cast<size_t>(units), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text.data(), units) != units) {
    return std::nullopt;
  }
  return win32::from_wide(text);
}

}  // namespace korven::platform
