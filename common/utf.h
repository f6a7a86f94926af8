#ifndef KORVEN_COMMON_UTF_H_
#define KORVEN_COMMON_UTF_H_

#include <cstddef>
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

}  // namespace korven

#endif  // KORVEN_COMMON_UTF_H_
