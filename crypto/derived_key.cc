#include "crypto/derived_key.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/wipe.h"
#include "crypto/secure_string.h"

namespace korven {

namespace {

constexpr uint8_t kNoKey[kDerivedKeySize] = {};

uint8_t* new_key_bytes() {
  auto* block = static_cast<uint8_t*>(detail::allocate_secret_bytes(kDerivedKeySize));
  // Windows hands out ordinary memory, with whatever it held before.
  std::memset(block, 0, kDerivedKeySize);
  return block;
}

void release_key_bytes(uint8_t*& block) noexcept {
  if (block == nullptr) return;
  secure_wipe(block, kDerivedKeySize);
  detail::free_secret_bytes(block, kDerivedKeySize);
  block = nullptr;
}

}  // namespace

DerivedKey::DerivedKey() : bytes_(new_key_bytes()) {}

DerivedKey::~DerivedKey() {
  release_key_bytes(bytes_);
}

DerivedKey::DerivedKey(DerivedKey&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)) {}

DerivedKey& DerivedKey::operator=(DerivedKey&& other) noexcept {
  if (this == &other) return *this;
  release_key_bytes(bytes_);
  bytes_ = std::exchange(other.bytes_, nullptr);
  return *this;
}

std::span<uint8_t, kDerivedKeySize> DerivedKey::mutable_bytes() {
  if (bytes_ == nullptr) bytes_ = new_key_bytes();
  return std::span<uint8_t, kDerivedKeySize>(bytes_, kDerivedKeySize);
}

const uint8_t* DerivedKey::view() const {
  return bytes_ != nullptr ? bytes_ : kNoKey;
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
