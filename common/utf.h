#ifndef KORVEN_COMMON_UTF_H_
#define KORVEN_COMMON_UTF_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korven {

// Strict UTF-16 to UTF-8. Empty gives empty. Throws std::runtime_error "invalid Unicode text"
// for an unpaired surrogate (no replacement character is ever produced), and "text is too long
// for UTF-8 conversion" above 2,147,483,647 units.
std::string utf16_to_utf8(std::u16string_view text);

// The byte count of the strict UTF-8 form of `text`; nullopt at an unpaired surrogate.
std::optional<size_t> utf8_length(std::u16string_view text);

// Writes the strict UTF-8 form of `text` into the `capacity` bytes at `out` and returns the count
// written; nullopt at an unpaired surrogate or when the form does not fit (the bytes written so
// far stay in `out`). Allocates nothing, so a secret can be converted into a buffer the caller
// wipes, with no stray copy left in released memory.
std::optional<size_t> encode_utf8_into(std::u16string_view text, char* out, size_t capacity);

// Strict UTF-8 to UTF-16. Returns nullopt for any invalid sequence (bad lead or continuation
// byte, truncation, overlong form, surrogate, value above U+10FFFF).
std::optional<std::u16string> try_utf8_to_utf16(std::string_view text);

// As try_utf8_to_utf16, but throws std::runtime_error "invalid UTF-8 text".
std::u16string utf8_to_utf16(std::string_view text);

// For message texts only: UTF-8 with every unpaired surrogate written as U+FFFD, so a message
// about a bad path can still be built.
std::string utf16_to_utf8_for_message(std::u16string_view text);

// True when `text` is valid UTF-8 as a whole.
bool is_valid_utf8(std::string_view text);

// One step of strict UTF-8 decoding, for the readers that say where and why text is refused.
// Every UTF-8 reader decodes through decode_utf8_step, so they all accept the same text.
enum class Utf8Status : uint8_t {
  ok,
  invalid_lead,          // a byte that cannot start a sequence (80 to C1, F5 to FF)
  truncated,             // the text ends inside the sequence
  invalid_continuation,  // a byte after the lead is not 80 to BF
  overlong,              // a longer form than the scalar needs
  invalid_scalar,        // a surrogate, or above U+10FFFF
};

struct Utf8Step {
  Utf8Status status;
  // The decoded scalar when ok; otherwise what was gathered before the fault.
  char32_t scalar;
  // Bytes taken from the position: the whole sequence when ok, overlong or invalid_scalar, 1 for
  // invalid_lead, the rest of the text when truncated, and up to and including the bad byte for
  // invalid_continuation. The end is checked before the continuation bytes.
  size_t length;
};

// Decodes the scalar that starts at text[position]. Requires position < text.size().
Utf8Step decode_utf8_step(std::string_view text, size_t position);

// The length of the sequence that `lead` starts (1 to 4), or 0 for a byte that starts none.
size_t utf8_sequence_length(unsigned char lead);

// True for 80 to BF, the bytes that continue a sequence.
inline bool is_utf8_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Writes `scalar` (at most U+10FFFF, no surrogate) as one or two UTF-16 units and returns how
// many.
size_t encode_utf16(char32_t scalar, char16_t units[2]);

}  // namespace korven

#endif  // KORVEN_COMMON_UTF_H_
