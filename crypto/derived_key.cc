#include "crypto/derived_key.h"

#include <cstring>
#include <stdexcept>

#include "common/wipe.h"

namespace korven {

DerivedKey::~DerivedKey() {
  secure_wipe(bytes_, sizeof bytes_);
}

DerivedKey::DerivedKey(DerivedKey&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  secure_wipe(other.bytes_, sizeof other.bytes_);
}

DerivedKey& DerivedKey::operator=(DerivedKey&& other) noexcept {
  if (this == &other) return *this;
  secure_wipe(bytes_, sizeof bytes_);
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  secure_wipe(other.bytes_, sizeof other.bytes_);
  return *this;
}

DerivedKey derive_key(ByteSpan password, std::span<const uint8_t, kKeySaltSize> salt,
                      uint64_t iterations) {
  if (iterations == 0 || password.size == 0) {
    throw std::invalid_argument("password and iteration count are required");
  }
  // On a failure the key's destructor wipes whatever was partly written.
  DerivedKey key;
  pbkdf2_hmac_sha256(password, ByteSpan(salt), iterations, MutableByteSpan(key.mutable_bytes()));
  return key;
}

}  // namespace korven
