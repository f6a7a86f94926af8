/*
 * Converts text between UTF-16 and UTF-8 in strict and lenient forms. Surrogate pairs are decoded
 * inline by encode_utf8 and by scalar_at, and the byte count comes from append_scalar's ranges or
 * scalar_utf8_length. Every UTF-8 input goes through decode_utf8_step, so try_utf8_to_utf16,
 * utf8_to_utf16 and is_valid_utf8 accept the same text. utf8_length and encode_utf8_into let a
 * caller size a buffer and then fill it without allocating.
 */
#include "common/utf.h"

#include <stdexcept>

namespace korven {
namespace {

bool is_high(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// One to four bytes, by the ranges below 0x80, 0x800 and 0x10000; the lead byte carries the top
// bits and each following byte six more.
void append_scalar(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Returns false at the first unpaired surrogate unless `replace` is set.
bool encode_utf8(std::u16string_view text, std::string& out, bool replace) {
  // Each unit yields at least one byte, so this is a lower bound on the final size.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      append_scalar(out, c);
      ++i;
    } else if (is_high(u) || is_low(u)) {
      // The output may already hold the part before the surrogate; utf16_to_utf8 discards it by
      // throwing.
      if (!replace) return false;
      append_scalar(out, 0xFFFD);
    } else {
      append_scalar(out, u);
    }
  }
  return true;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  // The conversion interface the callers expect counts units in a signed 32-bit int.
  if (text.size() > 2147483647u) throw std::runtime_error("text is too long for UTF-8 conversion");
  std::string out;
  if (!encode_utf8(text, out, false)) throw std::runtime_error("invalid Unicode text");
  return out;
}

std::string utf16_to_utf8_for_message(std::u16string_view text) {
  std::string out;
  encode_utf8(text, out, true);
  return out;
}

namespace {

// Decodes the scalar at text[i], or returns nullopt for an unpaired surrogate; `units` is set to
// the count of units it took.
std::optional<char32_t> scalar_at(std::u16string_view text, size_t i, size_t& units) {
  char16_t u = text[i];
  units = 1;
  if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
    units = 2;
    return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
  }
  if (is_high(u) || is_low(u)) return std::nullopt;
  return u;
}

size_t scalar_utf8_length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace

std::optional<size_t> utf8_length(std::u16string_view text) {
  size_t total = 0;
  // `units` is set by scalar_at, so a pair advances by two.
  for (size_t i = 0, units = 0; i < text.size(); i += units) {
    auto c = scalar_at(text, i, units);
    if (!c) return std::nullopt;
    total += scalar_utf8_length(*c);
  }
  return total;
}

std::optional<size_t> encode_utf8_into(std::u16string_view text, char* out, size_t capacity) {
  size_t written = 0;
  for (size_t i = 0, units = 0; i < text.size(); i += units) {
    auto c = scalar_at(text, i, units);
    if (!c) return std::nullopt;
    size_t n = scalar_utf8_length(*c);
    // `written` never exceeds `capacity`, so the subtraction cannot wrap.
    if (capacity - written < n) return std::nullopt;
    char* p = out + written;
    if (n == 1) {
      p[0] = static_cast<char>(*c);
    } else {
      // Continuation bytes are filled from the last back, six bits each. U+20AC with n = 3 gives
      // p[2] = AC, p[1] = 82 and p[0] = E0 | 2 = E2.
      static constexpr unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
      for (size_t k = n - 1; k > 0; --k)
        p[k] = static_cast<char>(0x80 | ((*c >> (6 * (n - 1 - k))) & 0x3F));
      p[0] = static_cast<char>(kLead[n] | (*c >> (6 * (n - 1))));
    }
    written += n;
  }
  return written;
}

size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 can only start overlong two-byte forms, and F5 and above would exceed U+10FFFF, so
  // they start nothing.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Utf8Step decode_utf8_step(std::string_view text, size_t position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  const size_t n = utf8_sequence_length(lead);
  if (n == 0) return {Utf8Status::invalid_lead, 0, 1};
  static constexpr unsigned char kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = lead & kLeadMask[n];
  const size_t rest = text.size() - position;
  // The end is checked before any continuation byte is examined, so a short tail reports truncated
  // even when its bytes are bad.
  if (rest < n) return {Utf8Status::truncated, c, rest};
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[position + k]);
    // The length counts the bad byte itself, so a reader resumes after it.
    if (!is_utf8_continuation(b)) return {Utf8Status::invalid_continuation, c, k + 1};
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the three-byte minimum 0x800, so it is overlong.
  if (c < kMinimum[n]) return {Utf8Status::overlong, c, n};
  // ED A0 80 decodes to U+D800 and F4 90 80 80 to 0x110000, and both are refused here.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {Utf8Status::invalid_scalar, c, n};
  return {Utf8Status::ok, c, n};
}

size_t encode_utf16(char32_t scalar, char16_t units[2]) {
  if (scalar < 0x10000) {
    units[0] = static_cast<char16_t>(scalar);
    return 1;
  }
  // 0x1F600 minus 0x10000 is 0xF600: high unit D800 + 0x3D = D83D, low unit DC00 + 0x200 = DE00.
  scalar -= 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (scalar >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (scalar & 0x3FF));
  return 2;
}

std::optional<std::u16string> try_utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // A scalar never takes more UTF-16 units than UTF-8 bytes, so this bounds the output.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8_step(text, i);
    if (step.status != Utf8Status::ok) return std::nullopt;
    char16_t units[2];
    out.append(units, encode_utf16(step.scalar, units));
    i += step.length;
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  auto out = try_utf8_to_utf16(text);
  if (!out) throw std::runtime_error("invalid UTF-8 text");
  return std::move(*out);
}

// Validation runs the full conversion and drops the result.
bool is_valid_utf8(std::string_view text) {
  return try_utf8_to_utf16(text).has_value();
}

}  // namespace korven
