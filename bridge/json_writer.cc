/*
 * Builds the pieces of the exports' compact JSON by appending to a caller-owned UTF-8 string, so
 * callers chain writers and add their own punctuation between them. Strings are measured,
 * converted to UTF-8 and then escaped byte by byte. Numbers, booleans and nulls are written
 * directly.
 */
#include "bridge/json_writer.h"

#include <stdexcept>

#include "common/utf.h"

namespace korven {

void append_json_string(std::string& doc, std::u16string_view text) {
  if (text.empty()) {
    doc += "\"\"";
    return;
  }
  // Every check that can throw comes before the first change to `doc`, which is what leaves it
  // unchanged on failure.
  if (text.size() > 2147483647u) throw std::invalid_argument("text is too long");
  auto length = utf8_length(text);
  if (!length) throw std::invalid_argument("invalid UTF-16 text");
  std::string utf8(*length, '\0');
  auto written = encode_utf8_into(text, utf8.data(), utf8.size());
  // The buffer has exactly the measured length, so a written count that differs from it means the
  // measure and the encoder disagree, and the text is refused rather than cut or padded.
  if (!written || *written != utf8.size()) {
    throw std::invalid_argument("cannot encode UTF-16 text");
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  for (char c : utf8) {
    unsigned char b = static_cast<unsigned char>(c);
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  doc += out;
}

void append_json_string_array(std::string& doc, const std::vector<std::u16string>& list) {
  doc.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) doc.push_back(',');
    append_json_string(doc, list[i]);
  }
  doc.push_back(']');
}

void append_json_u64(std::string& doc, uint64_t value) {
  doc += std::to_string(value);
}

void append_json_optional_u64(std::string& doc, std::optional<uint64_t> value) {
  if (value) {
    append_json_u64(doc, *value);
  } else {
    doc += "null";
  }
}

void append_json_optional_u32(std::string& doc, std::optional<uint32_t> value) {
  append_json_optional_u64(doc, value ? std::optional<uint64_t>(*value) : std::nullopt);
}

void append_json_bool(std::string& doc, bool value) {
  doc += value ? "true" : "false";
}

void append_json_drive(std::string& doc, char16_t letter) {
  doc.push_back('"');
  // The narrowing cast keeps only the low byte, which is the letter itself only under the A-Z
  // precondition.
  doc.push_back(static_cast<char>(letter));
  doc += ":\"";
}

}  // namespace korven
