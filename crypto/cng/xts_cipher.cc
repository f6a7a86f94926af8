#include "crypto/xts_cipher.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/le.h"
#include "common/wipe.h"
#include "crypto/cng/aes_ecb_xts.h"
#include "crypto/cng/cng.h"

namespace korven {

namespace crypto_detail {

// Both directions use one CNG key, so the cipher keeps a single context (in encrypt_): the
// XTS-AES provider and its key, or, where that provider is missing, XTS built on AES in ECB mode.
struct CipherContext {
  CngProvider provider;
  CngObject key;
  std::unique_ptr<AesEcbXts> ecb;
};

}  // namespace crypto_detail

XtsCipher::XtsCipher(std::span<const uint8_t, 64> key) {
  using namespace crypto_detail;
  uint8_t local_key[64];
  WipeOnExit wipe_key(local_key, sizeof local_key);
  std::memcpy(local_key, key.data(), sizeof local_key);
  std::span<const uint8_t, 64> local(local_key, sizeof local_key);

  auto context = std::make_unique<CipherContext>();
  NTSTATUS status = context->provider.open(L"XTS-AES", 0);
  if (status == kStatusNotFound || status == kStatusNotImplemented) {
    context->ecb = std::make_unique<AesEcbXts>(local);
    encrypt_ = context.release();
    return;
  }
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure("BCryptOpenAlgorithmProvider(XTS-AES)", status);

  refuse_equal_key_halves(local);
  PUCHAR object = context->key.buffer_for(context->provider);
  status = BCryptGenerateSymmetricKey(context->provider.get(), context->key.key_slot(), object,
                                      context->key.buffer_size(), local_key, sizeof local_key, 0);
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure("BCryptGenerateSymmetricKey(XTS)", status);
  DWORD unit_size = kXtsUnitSize;
  status = BCryptSetProperty(context->key.get(), BCRYPT_MESSAGE_BLOCK_LENGTH,
                             reinterpret_cast<PUCHAR>(&unit_size), sizeof unit_size, 0);
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure("BCryptSetProperty(XTS data unit)", status);
  encrypt_ = context.release();
}

XtsCipher::~XtsCipher() {
  delete encrypt_;
}

void XtsCipher::xts_transform_unit(bool encrypt, uint64_t unit, ByteSpan input,
                                   MutableByteSpan output) {
  if (input.size != kXtsUnitSize || output.size != kXtsUnitSize) {
    throw std::invalid_argument("XTS data unit must be 4096 bytes");
  }
  if (encrypt_->ecb) {
    encrypt_->ecb->transform_unit(encrypt, unit, input.data, output.data);
    return;
  }
  // The provider takes the unit number as its IV and may change the IV buffer: a local copy.
  uint8_t iv[8];
  put_u64(iv, 0, unit);
  PUCHAR in = const_cast<PUCHAR>(input.data);
  ULONG written = 0;
  NTSTATUS status = encrypt ? BCryptEncrypt(encrypt_->key.get(), in, kXtsUnitSize, nullptr, iv,
                                            sizeof iv, output.data, kXtsUnitSize, &written, 0)
                            : BCryptDecrypt(encrypt_->key.get(), in, kXtsUnitSize, nullptr, iv,
                                            sizeof iv, output.data, kXtsUnitSize, &written, 0);
  // A failed unit leaves no partial result behind: the output may hold plaintext.
  if (!BCRYPT_SUCCESS(status)) {
    secure_wipe(output.data, kXtsUnitSize);
    crypto_detail::throw_cng_failure(encrypt ? "BCryptEncrypt(XTS)" : "BCryptDecrypt(XTS)", status);
  }
  if (written != kXtsUnitSize) {
    secure_wipe(output.data, kXtsUnitSize);
    throw std::runtime_error("XTS output has unexpected length");
  }
}

// The fallback takes a whole run in two ECB calls; the provider is given one unit per call, the
// way its data unit length is set.
bool XtsCipher::xts_transform_run(bool encrypt, uint64_t first_unit, size_t count,
                                  const uint8_t* input, uint8_t* output) {
  if (!encrypt_->ecb) return false;
  encrypt_->ecb->transform_units(encrypt, first_unit, count, input, output);
  return true;
}

}  // namespace korven
