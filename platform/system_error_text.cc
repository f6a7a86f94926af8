#include "common/utf.h"
#include "platform/format_message.h"

namespace korven::platform {

std::u16string system_error_text(uint32_t code) {
  std::optional<std::u16string> text = format_system_message(code);
  if (text) {
    while (!text->empty() &&
           (text->back() == u' ' || text->back() == u'\r' || text->back() == u'\n')) {
      text->pop_back();
    }
    if (!text->empty()) return *text;
  }
  return u"Windows error " + utf8_to_utf16(std::to_string(code));
}

}  // namespace korven::platform
