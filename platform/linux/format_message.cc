#include "platform/format_message.h"

#include "common/utf.h"
#include "platform/win_error.h"

namespace korven::platform {

std::optional<std::u16string> format_system_message(uint32_t code) {
  // win_error_text answers every number it has no text for with one generic text.
  const std::string generic = win_error_text(0xFFFFFFFFu);
  const std::string text = win_error_text(code);
  if (text == generic) return std::nullopt;
  return utf8_to_utf16(text) + u"\r\n";
}

}  // namespace korven::platform
