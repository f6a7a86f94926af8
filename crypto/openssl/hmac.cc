// HMAC-SHA256 over OpenSSL, on the Linux build. Its failures are reported under the names of the
// CNG calls the Windows build makes ("BCrypt... failed (0x........)"): the message is what a caller
// reads in an error document, and the Linux build stands in for the DLL, so one failure reads the
// same in both builds.
#include "crypto/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "crypto/input_size.h"
#include "crypto/openssl/library_failure.h"

namespace korven {

namespace {

// Frees the MAC and its context however the computation ends; the context wipes its key copy.
struct MacHandles {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  ~MacHandles() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
};

}  // namespace

std::array<uint8_t, kHmacSha256Size> hmac_sha256(ByteSpan key, ByteSpan data) {
  using crypto_detail::throw_library_failure;
  MacHandles h;
  h.mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (h.mac == nullptr) throw_library_failure("BCryptOpenAlgorithmProvider(SHA256-HMAC)");
  std::array<uint8_t, kHmacSha256Size> result{};
  crypto_detail::check_input_size(key.size);

  // A null key pointer would mean "keep the previous key" to the library; the empty key is a
  // valid HMAC key, so give it a real (unread) address.
  static const uint8_t kNoBytes[1] = {0};
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  h.ctx = EVP_MAC_CTX_new(h.mac);
  if (h.ctx == nullptr ||
      EVP_MAC_init(h.ctx, key.size != 0 ? key.data : kNoBytes, key.size, params) != 1) {
    throw_library_failure("BCryptCreateHash(HMAC)");
  }
  crypto_detail::check_input_size(data.size);
  if (EVP_MAC_update(h.ctx, data.size != 0 ? data.data : kNoBytes, data.size) != 1) {
    throw_library_failure("BCryptHashData(HMAC)");
  }
  size_t written = 0;
  if (EVP_MAC_final(h.ctx, result.data(), &written, result.size()) != 1 ||
      written != result.size()) {
    throw_library_failure("BCryptFinishHash(HMAC)");
  }
  return result;
}

}  // namespace korven
