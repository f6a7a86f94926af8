#include "platform/code_page.h"

#include "common/windows_1252.h"

namespace korven::platform {

std::optional<std::u16string> ansi_to_utf16(std::string_view bytes) {
  if (bytes.size() >= (size_t{1} << 31)) return std::nullopt;
  return windows_1252_to_utf16(bytes);
}

}  // namespace korven::platform
