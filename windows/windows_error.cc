#include "windows/windows_error.h"

#include "common/utf.h"
#include "engine/error.h"
#include "platform/format_message.h"
#include "platform/win_error.h"

namespace korven {

void throw_windows_error(const std::string& message) {
  const uint32_t code = platform::last_error();
  throw Error(message + " (Windows error " + std::to_string(code) + ")", ErrorCode::io);
}

std::u16string windows_error_text(uint32_t code) {
  std::optional<std::u16string> text = platform::format_system_message(code);
  if (text) {
    while (!text->empty() &&
           (text->back() == u' ' || text->back() == u'\r' || text->back() == u'\n')) {
      text->pop_back();
    }
    if (!text->empty()) return *text;
  }
  return u"Windows error " + utf8_to_utf16(std::to_string(code));
}

}  // namespace korven
