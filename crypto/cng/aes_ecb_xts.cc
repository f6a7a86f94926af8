#include "crypto/cng/aes_ecb_xts.h"

#include <stdexcept>

#include "common/le.h"
#include "common/wipe.h"
#include "crypto/constant_time.h"
#include "crypto/xts_cipher.h"

namespace korven::crypto_detail {

namespace {

constexpr size_t kHalf = 32;
constexpr size_t kBlock = 16;

void generate_key(const CngProvider& provider, CngObject& key, const uint8_t* secret) {
  PUCHAR object = key.buffer_for(provider);
  NTSTATUS status =
      BCryptGenerateSymmetricKey(provider.get(), key.key_slot(), object, key.buffer_size(),
                                 const_cast<PUCHAR>(secret), static_cast<ULONG>(kHalf), 0);
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure("BCryptGenerateSymmetricKey(XTS)", status);
}

// The tweak of every block of a unit: the first is the encrypted unit number, each next one the
// one before times x in GF(2^128), in the little-endian bit order of IEEE 1619.
NTSTATUS unit_tweaks(BCRYPT_HANDLE tweak_key, uint64_t unit, uint8_t* tweaks) {
  uint8_t number[kBlock] = {};
  put_u64(number, 0, unit);
  ULONG written = 0;
  NTSTATUS status =
      BCryptEncrypt(tweak_key, number, kBlock, nullptr, nullptr, 0, tweaks, kBlock, &written, 0);
  if (!BCRYPT_SUCCESS(status)) return status;
  uint64_t low = get_u64(tweaks, 0), high = get_u64(tweaks, 8);
  for (size_t offset = kBlock; offset < kXtsUnitSize; offset += kBlock) {
    const uint64_t carry = high >> 63;
    high = (high << 1) | (low >> 63);
    low = (low << 1) ^ (carry * 0x87);
    put_u64(tweaks, offset, low);
    put_u64(tweaks, offset + 8, high);
  }
  return status;
}

void xor_unit(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  for (size_t i = 0; i < kXtsUnitSize; i += 8) put_u64(out, i, get_u64(a, i) ^ get_u64(b, i));
}

}  // namespace

void refuse_equal_key_halves(std::span<const uint8_t, 64> key) {
  if (constant_time_equal(ByteSpan(key.data(), kHalf), ByteSpan(key.data() + kHalf, kHalf))) {
    throw_cng_failure("BCryptGenerateSymmetricKey(XTS)", kStatusInvalidParameter);
  }
}

AesEcbXts::AesEcbXts(std::span<const uint8_t, 64> key) {
  provider_.open_or_throw(BCRYPT_AES_ALGORITHM, 0, "BCryptOpenAlgorithmProvider(AES)");
  NTSTATUS status =
      BCryptSetProperty(provider_.get(), BCRYPT_CHAINING_MODE,
                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                        sizeof(BCRYPT_CHAIN_MODE_ECB), 0);
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure("BCryptSetProperty(AES chaining mode)", status);
  refuse_equal_key_halves(key);
  generate_key(provider_, data_key_, key.data());
  generate_key(provider_, tweak_key_, key.data() + kHalf);
}

void AesEcbXts::transform_unit(bool encrypt, uint64_t unit, const uint8_t* input, uint8_t* output) {
  uint8_t tweaks[kXtsUnitSize];
  WipeOnExit wipe_tweaks(tweaks, sizeof tweaks);
  ULONG written = 0;
  NTSTATUS status = unit_tweaks(tweak_key_.get(), unit, tweaks);
  if (BCRYPT_SUCCESS(status)) {
    // Whitening, one ECB call over all 256 blocks in place, whitening again.
    xor_unit(input, tweaks, output);
    status = encrypt ? BCryptEncrypt(data_key_.get(), output, kXtsUnitSize, nullptr, nullptr, 0,
                                     output, kXtsUnitSize, &written, 0)
                     : BCryptDecrypt(data_key_.get(), output, kXtsUnitSize, nullptr, nullptr, 0,
                                     output, kXtsUnitSize, &written, 0);
  }
  if (!BCRYPT_SUCCESS(status)) {
    secure_wipe(output, kXtsUnitSize);
    throw_cng_failure(encrypt ? "BCryptEncrypt(XTS)" : "BCryptDecrypt(XTS)", status);
  }
  if (written != kXtsUnitSize) {
    secure_wipe(output, kXtsUnitSize);
    throw std::runtime_error("XTS output has unexpected length");
  }
  xor_unit(output, tweaks, output);
}

}  // namespace korven::crypto_detail
