#include <string>

#include "control/partition_request.h"

namespace korven {
namespace {

constexpr std::u16string_view kTokenMarker = u"KORVEN_DISK_TOKEN=";
constexpr size_t kMaxTokenUnits = 4096;

bool is_line_break(char16_t c) {
  return c == u'\r' || c == u'\n';
}

bool is_base64(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'+' || c == u'/' || c == u'=';
}

bool is_token(std::u16string_view value) {
  if (value.empty() || value.size() > kMaxTokenUnits) return false;
  for (char16_t c : value) {
    if (!is_base64(c)) return false;
  }
  return true;
}

}  // namespace

std::u16string take_disk_token_lines(std::u16string& text) {
  std::u16string token;
  bool taken = false;
  size_t search = 0;
  while (true) {
    const size_t at = text.find(kTokenMarker, search);
    if (at == std::u16string::npos) break;
    if (at != 0 && text[at - 1] != u'\n') {
      search = at + kTokenMarker.size();  // inside a line: not a token line
      continue;
    }
    const size_t value_start = at + kTokenMarker.size();
    size_t value_end = value_start;
    while (value_end < text.size() && !is_line_break(text[value_end])) ++value_end;
    size_t erase_end = value_end;
    while (erase_end < text.size() && is_line_break(text[erase_end])) ++erase_end;
    const std::u16string value = text.substr(value_start, value_end - value_start);
    text.erase(at, erase_end - at);
    if (!taken && is_token(value)) {
      token = value;
      taken = true;
    }
    search = at;
  }
  return token;
}

}  // namespace korven
