// XTS-AES-256 over OpenSSL, on the Linux build. Its failures are reported under the names of the
// CNG calls the Windows build makes ("BCrypt... failed (0x........)"): the message is what a caller
// reads in an error document, and the Linux build stands in for the DLL, so one failure reads the
// same in both builds.
#include "crypto/xts_cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "common/le.h"
#include "common/wipe.h"
#include "crypto/constant_time.h"
#include "crypto/openssl/library_failure.h"

namespace korven {

namespace crypto_detail {
// Never defined: a CipherContext pointer is the library's cipher context under an opaque name,
// so the header needs none of the library's declarations.
struct CipherContext;
}  // namespace crypto_detail

namespace {

EVP_CIPHER_CTX* raw(crypto_detail::CipherContext* c) {
  return reinterpret_cast<EVP_CIPHER_CTX*>(c);
}
crypto_detail::CipherContext* opaque(EVP_CIPHER_CTX* c) {
  return reinterpret_cast<crypto_detail::CipherContext*>(c);
}

}  // namespace

XtsCipher::XtsCipher(std::span<const uint8_t, 64> key) {
  using crypto_detail::throw_library_failure;
  uint8_t local_key[64];
  WipeOnExit wipe_key(local_key, sizeof local_key);
  std::memcpy(local_key, key.data(), sizeof local_key);
  // Equal halves would make the tweak encryption the data encryption; refused before the
  // library is asked, with the status the system's provider gives for such a key.
  if (constant_time_equal(ByteSpan(local_key, 32), ByteSpan(local_key + 32, 32))) {
    throw_library_failure("BCryptGenerateSymmetricKey(XTS)",
                          crypto_detail::kInvalidParameterStatus);
  }

  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-XTS", nullptr);
  if (cipher == nullptr) throw_library_failure("BCryptOpenAlgorithmProvider(XTS-AES)");
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  if (enc == nullptr || dec == nullptr) {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    EVP_CIPHER_free(cipher);
    throw_library_failure("BCryptOpenAlgorithmProvider(XTS-AES)");
  }
  // Each direction is keyed here once; a unit then only sets its tweak.
  uint8_t zero_tweak[16] = {};
  bool keyed = EVP_EncryptInit_ex(enc, cipher, nullptr, local_key, zero_tweak) == 1 &&
               EVP_DecryptInit_ex(dec, cipher, nullptr, local_key, zero_tweak) == 1;
  EVP_CIPHER_free(cipher);  // each context holds its own reference
  if (!keyed) {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    throw_library_failure("BCryptGenerateSymmetricKey(XTS)");
  }
  encrypt_ = opaque(enc);
  decrypt_ = opaque(dec);
}

XtsCipher::~XtsCipher() {
  EVP_CIPHER_CTX_free(raw(encrypt_));
  EVP_CIPHER_CTX_free(raw(decrypt_));
}

void XtsCipher::xts_transform_unit(bool encrypt, uint64_t unit, ByteSpan input,
                                   MutableByteSpan output) {
  if (input.size != kXtsUnitSize || output.size != kXtsUnitSize) {
    throw std::invalid_argument("XTS data unit must be 4096 bytes");
  }
  const char* operation = encrypt ? "BCryptEncrypt(XTS)" : "BCryptDecrypt(XTS)";
  // The tweak: the unit number as 8 little-endian bytes, then 8 zero bytes.
  uint8_t tweak[16] = {};
  put_u64(tweak, 0, unit);
  EVP_CIPHER_CTX* ctx = raw(encrypt ? encrypt_ : decrypt_);
  // The whole unit must go in one update call: XTS output depends on where the data ends.
  int written = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, tweak, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx, output.data, &written, input.data, static_cast<int>(kXtsUnitSize)) !=
          1) {
    secure_wipe(output.data, kXtsUnitSize);
    crypto_detail::throw_library_failure(operation);
  }
  if (written != static_cast<int>(kXtsUnitSize)) {
    secure_wipe(output.data, kXtsUnitSize);
    throw std::runtime_error("XTS output has unexpected length");
  }
}

// The library's XTS takes one data unit per update, and a unit costs it no more than that call.
bool XtsCipher::xts_transform_run(bool, uint64_t, size_t, const uint8_t*, uint8_t*) {
  return false;
}

}  // namespace korven
