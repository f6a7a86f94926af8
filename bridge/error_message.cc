#include "bridge/error_message.h"

#include "common/utf.h"
#include "platform/code_page.h"

namespace korven {

std::u16string error_message_to_utf16(std::string_view message) {
  if (message.empty()) return u"Unknown error";
  if (message.size() >= (size_t{1} << 31)) return u"Error message is too long";
  if (auto utf16 = try_utf8_to_utf16(message)) return std::move(*utf16);
  // Messages of the system's own calls may come in the ANSI code page.
  if (auto ansi = platform::ansi_to_utf16(message)) return std::move(*ansi);
  return u"Unknown error";
}

}  // namespace korven
