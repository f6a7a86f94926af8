// PBKDF2-HMAC-SHA256 over OpenSSL, on the Linux build. Its failures are reported under the names of
// the CNG calls the Windows build makes ("BCrypt... failed (0x........)"): the message is what a
// caller reads in an error document, and the Linux build stands in for the DLL, so one failure
// reads the same in both builds.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>

#include "common/wipe.h"
#include "crypto/derived_key.h"
#include "crypto/input_size.h"
#include "crypto/openssl/library_failure.h"

namespace korven {

namespace {

// Frees the derivation context however the derivation ends; the context wipes its copy of the
// password.
struct KdfHandles {
  EVP_KDF* kdf = nullptr;
  EVP_KDF_CTX* ctx = nullptr;
  ~KdfHandles() {
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
  }
};

}  // namespace

void pbkdf2_hmac_sha256(ByteSpan password, ByteSpan salt, uint64_t iterations,
                        MutableByteSpan out) {
  using crypto_detail::throw_library_failure;
  if (out.size != 0) std::memset(out.data, 0, out.size);
  KdfHandles h;
  h.kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  if (h.kdf == nullptr) throw_library_failure("BCryptOpenAlgorithmProvider(SHA256-HMAC)");
  h.ctx = EVP_KDF_CTX_new(h.kdf);
  if (h.ctx == nullptr) throw_library_failure("BCryptOpenAlgorithmProvider(SHA256-HMAC)");
  crypto_detail::check_input_size(password.size);
  crypto_detail::check_input_size(salt.size);
  crypto_detail::check_input_size(out.size);

  static const uint8_t kNoBytes[1] = {0};
  char digest[] = "SHA256";
  // The plain PKCS #5 form: no minimum salt length or count imposed by the library, since the
  // callers set their own rules.
  int pkcs5 = 1;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_PASSWORD,
          const_cast<uint8_t*>(password.size != 0 ? password.data : kNoBytes), password.size),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<uint8_t*>(salt.size != 0 ? salt.data : kNoBytes),
                                        salt.size),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
      OSSL_PARAM_construct_end()};
  if (EVP_KDF_derive(h.ctx, out.data, out.size, params) != 1) {
    secure_wipe(out.data, out.size);
    throw_library_failure("BCryptDeriveKeyPBKDF2");
  }
}

}  // namespace korven
