#include "platform/environment_block.h"

#include "common/utf.h"

extern char** environ;

namespace korven::platform {

std::optional<std::u16string> environment_strings() {
  std::u16string block;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    std::optional<std::u16string> entry = try_utf8_to_utf16(*p);
    if (!entry) continue;
    block.append(*entry);
    block.push_back(u'\0');
  }
  if (block.empty()) block.push_back(u'\0');
  block.push_back(u'\0');
  return block;
}

}  // namespace korven::platform
