#include "control/child_output.h"

#include <optional>

#include "common/utf.h"
#include "common/windows_1252.h"

namespace korven {

std::u16string decode_child_output(std::string_view bytes, std::u16string_view replacement) {
  if (bytes.empty()) return {};
  if (std::optional<std::u16string> text = try_utf8_to_utf16(bytes)) return *text;
  std::u16string text = windows_1252_to_utf16(bytes);
  // The decoding always yields one unit per byte; anything else means it failed.
  if (text.size() != bytes.size()) return std::u16string(replacement);
  return text;
}

}  // namespace korven
