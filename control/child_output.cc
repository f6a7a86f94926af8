#include "control/child_output.h"

#include <optional>

#include "common/utf.h"
#include "platform/code_page.h"

namespace korven {

std::u16string decode_child_output(std::string_view bytes, std::u16string_view replacement) {
  if (bytes.empty()) return {};
  if (std::optional<std::u16string> text = try_utf8_to_utf16(bytes)) return *text;
  if (std::optional<std::u16string> text = platform::ansi_to_utf16(bytes)) return *text;
  return std::u16string(replacement);
}

}  // namespace korven
