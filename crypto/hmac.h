#ifndef KORVEN_CRYPTO_HMAC_H_
#define KORVEN_CRYPTO_HMAC_H_

#include <array>
#include <cstdint>

#include "crypto/byte_span.h"

namespace korven {

inline constexpr size_t kHmacSha256Size = 32;

// Returns HMAC-SHA256 of `data` under `key` (any key length, the empty key included).
// Throws std::invalid_argument "crypto input is too large" for a key or data above 0xFFFFFFFF
// bytes, and std::runtime_error "<operation> failed (0x........)" when the library fails.
std::array<uint8_t, kHmacSha256Size> hmac_sha256(ByteSpan key, ByteSpan data);

}  // namespace korven

#endif  // KORVEN_CRYPTO_HMAC_H_
