#include "crypto/sha256.h"

#include <stdexcept>

#include "crypto/cng/cng.h"
#include "crypto/input_size.h"

namespace korven {

std::array<uint8_t, kSha256Size> sha256(ByteSpan data, const char* open_failure,
                                        const char* hash_failure) {
  crypto_detail::CngProvider provider;
  if (!BCRYPT_SUCCESS(provider.open(BCRYPT_SHA256_ALGORITHM, 0))) {
    throw std::runtime_error(open_failure);
  }
  std::array<uint8_t, kSha256Size> digest{};
  if (data.size > crypto_detail::kMaxInputSize ||
      !BCRYPT_SUCCESS(BCryptHash(provider.get(), nullptr, 0, const_cast<PUCHAR>(data.data),
                                 static_cast<ULONG>(data.size), digest.data(),
                                 static_cast<ULONG>(digest.size())))) {
    throw std::runtime_error(hash_failure);
  }
  return digest;
}

}  // namespace korven
