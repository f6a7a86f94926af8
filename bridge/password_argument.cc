/*
 * Turns a caller's UTF-16 password argument into a SecureString of UTF-8 bytes. It checks the
 * pointer, the length, embedded nulls and Unicode validity first, then encodes into one buffer of
 * the measured size.
 */
#include "bridge/password_argument.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/utf.h"
#include "common/wipe.h"

namespace korven {

std::optional<SecureString> read_password_argument(const char16_t* password, uint32_t length) {
  // A null pointer with zero length means no password, while a real pointer with zero length is
  // refused rather than read as an empty password.
  if (length == 0) {
    if (password == nullptr) return std::nullopt;
    throw std::invalid_argument("password length is zero");
  }
  if (password == nullptr || length > kMaxPasswordUnits) {
    throw std::invalid_argument("password pointer or length is invalid");
  }
  std::u16string_view units(password, length);
  if (units.find(u'\0') != std::u16string_view::npos) {
    throw std::invalid_argument("password contains a null character");
  }
  auto size = utf8_length(units);
  if (!size) throw std::invalid_argument("password is not valid Unicode");

  // The UTF-8 size is measured first so the buffer never grows during encoding; for example, two
  // units for "é!" give three bytes.
  std::string bytes(*size, '\0');
  auto written = encode_utf8_into(units, bytes.data(), bytes.size());
  // A write count that differs from the measured size is also refused, and the partly filled
  // buffer is wiped before the throw.
  if (!written || *written != bytes.size()) {
    secure_wipe(bytes);
    throw std::invalid_argument("password conversion failed");
  }
  return SecureString(std::move(bytes));
}

}  // namespace korven
