/*
 * Parses GUID text into a Guid by checking its shape first (38 units with braces are trimmed to
 * 36, then dashes must sit at 8, 13, 18 and 23) and then reading each field's hex digits through
 * parse_guid_hex. The two formatters only pass a braces flag to guid_text.
 */
#include "windows/guid.h"

#include "engine/error.h"

namespace korven {
namespace {

[[noreturn]] void invalid_guid() {
  throw Error("invalid GUID", ErrorCode::invalid_argument);
}

}  // namespace

uint64_t parse_guid_hex(std::u16string_view text, size_t index, size_t count) {
  // Written as count > size - index so that index + count cannot wrap; index equal to size with
  // count 0 passes and yields 0.
  if (index > text.size() || count > text.size() - index) invalid_guid();
  uint64_t value = 0;
  for (size_t i = index; i < index + count; ++i) {
    const char16_t c = text[i];
    uint64_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      invalid_guid();
    }
    // Each digit shifts in four bits, most significant first: "1A" gives 0x1, then 0x1A, which is
    // 26.
    value = (value << 4) | digit;
  }
  return value;
}

Guid parse_guid(std::u16string_view text) {
  if (text.size() == 38) {
    if (text.front() != u'{' || text.back() != u'}') invalid_guid();
    // Only the braces are dropped, so the 36-unit checks below apply to both forms.
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != u'-' || text[13] != u'-' || text[18] != u'-' ||
      text[23] != u'-') {
    invalid_guid();
  }
  Guid guid;
  guid.data1 = static_cast<uint32_t>(parse_guid_hex(text, 0, 8));
  guid.data2 = static_cast<uint16_t>(parse_guid_hex(text, 9, 4));
  guid.data3 = static_cast<uint16_t>(parse_guid_hex(text, 14, 4));
  guid.data4[0] = static_cast<uint8_t>(parse_guid_hex(text, 19, 2));
  guid.data4[1] = static_cast<uint8_t>(parse_guid_hex(text, 21, 2));
  for (size_t i = 0; i < 6; ++i) {
    // The last group starts after the dash at 23; pair i covers 24+2i and 25+2i, so i = 5 reads 34
    // and 35.
    guid.data4[2 + i] = static_cast<uint8_t>(parse_guid_hex(text, 24 + 2 * i, 2));
  }
  return guid;
}

std::u16string format_guid(const Guid& guid) {
  return guid_text(guid, false);
}

std::u16string format_guid_braced(const Guid& guid) {
  return guid_text(guid, true);
}

}  // namespace korven
