#ifndef KORVEN_CRYPTO_SHA256_H_
#define KORVEN_CRYPTO_SHA256_H_

#include <array>
#include <cstdint>

#include "crypto/byte_span.h"

namespace korven {

inline constexpr size_t kSha256Size = 32;

// Returns the SHA-256 digest of `data`. The caller names its failures: throws
// std::runtime_error `open_failure` when the hash algorithm cannot be opened and `hash_failure`
// when hashing fails, both as plain texts without a status.
std::array<uint8_t, kSha256Size> sha256(ByteSpan data, const char* open_failure,
                                        const char* hash_failure);

}  // namespace korven

#endif  // KORVEN_CRYPTO_SHA256_H_
