#include <cstring>

#include "common/wipe.h"
#include "crypto/cng/cng.h"
#include "crypto/derived_key.h"
#include "crypto/input_size.h"

namespace korven {

namespace {
constexpr size_t kHmacBlockSize = 64;  // SHA-256's block
}  // namespace

void pbkdf2_hmac_sha256(ByteSpan password, ByteSpan salt, uint64_t iterations,
                        MutableByteSpan out) {
  if (out.size != 0) std::memset(out.data, 0, out.size);
  crypto_detail::CngProvider provider;
  provider.open_or_throw(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG,
                         "BCryptOpenAlgorithmProvider(SHA256-HMAC)");
  crypto_detail::check_input_size(password.size);
  crypto_detail::check_input_size(salt.size);
  crypto_detail::check_input_size(out.size);

  // HMAC keys itself with the SHA-256 of a key longer than the hash's 64-byte block, so such a
  // password derives the same bytes as its digest. Hashed here once: some systems' PBKDF2
  // hashes the password again for every HMAC of every iteration.
  uint8_t digest[32];
  WipeOnExit wipe_digest(digest, sizeof digest);
  if (password.size > kHmacBlockSize) {
    crypto_detail::CngProvider sha;
    sha.open_or_throw(BCRYPT_SHA256_ALGORITHM, 0, "BCryptOpenAlgorithmProvider(SHA256)");
    NTSTATUS status = BCryptHash(sha.get(), nullptr, 0, const_cast<PUCHAR>(password.data),
                                 static_cast<ULONG>(password.size), digest, sizeof digest);
    if (!BCRYPT_SUCCESS(status)) crypto_detail::throw_cng_failure("BCryptHash(SHA256)", status);
    password = ByteSpan(digest, sizeof digest);
  }

  NTSTATUS status = BCryptDeriveKeyPBKDF2(
      provider.get(), const_cast<PUCHAR>(password.data), static_cast<ULONG>(password.size),
      const_cast<PUCHAR>(salt.data), static_cast<ULONG>(salt.size), iterations, out.data,
      static_cast<ULONG>(out.size), 0);
  if (!BCRYPT_SUCCESS(status)) {
    secure_wipe(out.data, out.size);
    crypto_detail::throw_cng_failure("BCryptDeriveKeyPBKDF2", status);
  }
}

}  // namespace korven
