#include "config/json_cursor.h"

#include <stdexcept>

#include "common/utf.h"

namespace korven {
namespace {

constexpr const char* kUnexpectedToken = "unexpected JSON token";

bool is_whitespace(uint8_t b) {
  return b == 0x20 || b == 0x09 || b == 0x0A || b == 0x0D;
}

int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace

void throw_mount_config_error(size_t offset, const std::string& message) {
  throw std::runtime_error("invalid Korven mount config at byte " + std::to_string(offset) + ": " +
                           message);
}

void JsonCursor::skip_whitespace() {
  while (offset < size && is_whitespace(data[offset])) ++offset;
}

void JsonCursor::expect(uint8_t byte) {
  // The reported offset is that of the wrong byte, or `size` at the end, because the cursor has
  // not yet moved.
  if (!next_is(byte)) fail(kUnexpectedToken);
  ++offset;
}

void JsonCursor::fail(const char* message) const {
  throw_mount_config_error(offset, message);
}

void JsonCursor::fail_at(size_t at, const char* message) {
  // The cursor is moved before throwing, since fail reports the current offset.
  offset = at;
  fail(message);
}

std::u16string JsonCursor::read_string() {
  expect('"');
  std::u16string out;
  for (;;) {
    // A missing closing quote reports the end of the text.
    if (at_end()) fail("unterminated string");
    uint8_t b = data[offset];
    if (b == '"') {
      ++offset;
      return out;
    }
    if (b < 0x20) {
      // The offset moves past the control byte first, so the error points just after it.
      ++offset;
      fail("unescaped control character");
    }
    if (b == '\\') {
      read_escape(out);
    } else if (b < 0x80) {
      // ASCII bytes map to the same UTF-16 unit.
      out.push_back(b);
      ++offset;
    } else {
      read_utf8_sequence(out);
    }
  }
}

void JsonCursor::read_escape(std::u16string& out) {
  // A backslash as the last byte reports the end of the text.
  if (offset + 1 >= size) fail_at(size, "incomplete string escape");
  uint8_t letter = data[offset + 1];
  // Both the backslash and the letter are consumed first, so an unknown letter is reported just
  // after it.
  offset += 2;
  switch (letter) {
    case '"':
    case '/':
    case '\\':
      out.push_back(letter);
      return;
    case 'b':
      out.push_back(u'\b');
      return;
    case 'f':
      out.push_back(u'\f');
      return;
    case 'n':
      out.push_back(u'\n');
      return;
    case 'r':
      out.push_back(u'\r');
      return;
    case 't':
      out.push_back(u'\t');
      return;
    case 'u':
      break;
    default:
      fail("invalid string escape");
  }
  uint16_t unit = read_hex4();
  // A low surrogate must follow a high one, so standing alone it is refused.
  if (unit >= 0xDC00 && unit <= 0xDFFF) fail("unexpected low surrogate");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // Reported where the second escape's '\' or 'u' was expected (the end of the text included).
    if (!next_is('\\')) fail("high surrogate requires low surrogate");
    ++offset;
    if (!next_is('u')) fail("high surrogate requires low surrogate");
    ++offset;
    uint16_t low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("invalid low surrogate");
    // Both units are kept as they are, so the output holds the pair the text encoded.
    out.push_back(unit);
    out.push_back(low);
    return;
  }
  out.push_back(unit);
}

uint16_t JsonCursor::read_hex4() {
  // A short tail reports the offset just after the 'u'.
  if (size - offset < 4) fail("incomplete Unicode escape");
  uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(data[offset]);
    ++offset;
    if (digit < 0) fail("invalid Unicode escape");
    value = static_cast<uint16_t>((value << 4) | digit);
  }
  return value;
}

void JsonCursor::read_utf8_sequence(std::u16string& out) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // read_string has checked at_end, so position < size holds as decode_utf8_step requires.
  const Utf8Step step = decode_utf8_step(text, offset);
  // Each fault is reported just past the byte that showed it.
  offset += step.length;
  switch (step.status) {
    case Utf8Status::ok:
      break;
    case Utf8Status::invalid_lead:
      fail("invalid UTF-8 sequence");
    case Utf8Status::truncated:
      fail("incomplete UTF-8 sequence");
    case Utf8Status::invalid_continuation:
      fail("invalid UTF-8 continuation");
    case Utf8Status::overlong:
      fail("overlong UTF-8 sequence");
    case Utf8Status::invalid_scalar:
      fail("invalid Unicode scalar");
  }
  char16_t units[2];
  out.append(units, encode_utf16(step.scalar, units));
}

}  // namespace korven
