#include "crypto/secure_string.h"

#include <utility>

#include "common/wipe.h"

namespace korven {

SecureString::SecureString(std::string&& bytes) noexcept : bytes_(std::move(bytes)) {
  wipe_after_move(bytes);
}

SecureString::~SecureString() {
  // The whole capacity: bytes of an earlier, longer content may lie past the current length.
  secure_wipe(bytes_);
}

SecureString::SecureString(SecureString&& other) noexcept : bytes_(std::move(other.bytes_)) {
  wipe_after_move(other.bytes_);
}

SecureString& SecureString::operator=(SecureString&& other) noexcept {
  if (this == &other) return *this;
  clear();
  // Drop this string's own heap buffer first: a string move assignment may otherwise hand it to
  // the source for reuse, where it would outlive this object.
  std::string().swap(bytes_);
  bytes_ = std::move(other.bytes_);
  wipe_after_move(other.bytes_);
  return *this;
}

void SecureString::clear() noexcept {
  secure_wipe(bytes_);
  bytes_.clear();
}

void SecureString::wipe_after_move(std::string& source) noexcept {
  // After a move the source holds at most its inline buffer; a short string's bytes were copied
  // out of it and are still there. Its whole capacity is wiped, which covers the moved length.
  secure_wipe(source);
  source.clear();
}

}  // namespace korven
