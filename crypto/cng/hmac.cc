#include "crypto/hmac.h"

#include "crypto/cng/cng.h"
#include "crypto/input_size.h"

namespace korven {

std::array<uint8_t, kHmacSha256Size> hmac_sha256(ByteSpan key, ByteSpan data) {
  using crypto_detail::throw_cng_failure;
  crypto_detail::CngProvider provider;
  provider.open_or_throw(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG,
                         "BCryptOpenAlgorithmProvider(SHA256-HMAC)");
  std::array<uint8_t, kHmacSha256Size> result{};
  crypto_detail::check_input_size(key.size);

  // The hash object holds the key's padded blocks; ours to wipe once it is destroyed.
  crypto_detail::CngObject hash;
  PUCHAR object = hash.buffer_for(provider);
  NTSTATUS status = BCryptCreateHash(provider.get(), hash.hash_slot(), object, hash.buffer_size(),
                                     const_cast<PUCHAR>(key.data), static_cast<ULONG>(key.size), 0);
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure("BCryptCreateHash(HMAC)", status);
  crypto_detail::check_input_size(data.size);
  status =
      BCryptHashData(hash.get(), const_cast<PUCHAR>(data.data), static_cast<ULONG>(data.size), 0);
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure("BCryptHashData(HMAC)", status);
  status = BCryptFinishHash(hash.get(), result.data(), static_cast<ULONG>(result.size()), 0);
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure("BCryptFinishHash(HMAC)", status);
  return result;
}

}  // namespace korven
