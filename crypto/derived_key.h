#ifndef KORVEN_CRYPTO_DERIVED_KEY_H_
#define KORVEN_CRYPTO_DERIVED_KEY_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/byte_span.h"

namespace korven {

inline constexpr size_t kDerivedKeySize = 96;
inline constexpr size_t kXtsKeySize = 64;
inline constexpr size_t kHeaderMacKeySize = 32;
inline constexpr size_t kKeySaltSize = 32;

// The 96 bytes derived from a pool password: bytes 0..63 are the XTS-AES-256 key (data key,
// then tweak key), bytes 64..95 the HMAC-SHA256 key of the member headers. They live in secret
// memory of the key's own (platform/virtual_memory.h): a pool may be open on one thread while
// another forks a copy of this process. Moved, never copied; the memory is wiped before it is
// released.
class DerivedKey {
 public:
  // All 96 bytes zero. Throws std::bad_alloc when there is no secret memory.
  DerivedKey();
  ~DerivedKey();
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  // Takes over `other`'s memory; `other` is left holding none and reads as all zeros.
  DerivedKey(DerivedKey&& other) noexcept;
  // Self-assignment does nothing; otherwise wipes and releases this key's memory, then takes
  // over `other`'s as the move constructor does.
  DerivedKey& operator=(DerivedKey&& other) noexcept;

  std::span<const uint8_t, kXtsKeySize> xts_key() const {
    return std::span<const uint8_t, kXtsKeySize>(view(), kXtsKeySize);
  }
  std::span<const uint8_t, kHeaderMacKeySize> hmac_key() const {
    return std::span<const uint8_t, kHeaderMacKeySize>(view() + kXtsKeySize, kHeaderMacKeySize);
  }
  std::span<const uint8_t, kDerivedKeySize> bytes() const {
    return std::span<const uint8_t, kDerivedKeySize>(view(), kDerivedKeySize);
  }
  // A key that was moved from first gets new, zeroed memory (std::bad_alloc when there is none).
  std::span<uint8_t, kDerivedKeySize> mutable_bytes();

 private:
  // The key's bytes, or all zeros for a key that was moved from.
  const uint8_t* view() const;

  uint8_t* bytes_ = nullptr;
};

// Returns PBKDF2-HMAC-SHA256 of `password` with `salt` and `iterations`, 96 bytes of output.
// Requires: a non-empty password and iterations >= 1, else std::invalid_argument
// "password and iteration count are required" (checked before any library work).
// Throws std::invalid_argument "crypto input is too large" for a password above 0xFFFFFFFF
// bytes, and std::runtime_error "<operation> failed (0x........)" when the library fails; no
// key material is left behind on any failure.
DerivedKey derive_key(ByteSpan password, std::span<const uint8_t, kKeySaltSize> salt,
                      uint64_t iterations);

// PBKDF2-HMAC-SHA256 with a salt and output of any length: the routine `derive_key` is built
// on, open so the derivation can be checked against published vectors (whose salts are not 32
// bytes long). Performs no argument refusal of its own beyond the size limits: empty passwords
// and zero counts are refused by `derive_key`.
// Throws as derive_key; on failure `out` is all zero.
void pbkdf2_hmac_sha256(ByteSpan password, ByteSpan salt, uint64_t iterations, MutableByteSpan out);

}  // namespace korven

#endif  // KORVEN_CRYPTO_DERIVED_KEY_H_
