#include "crypto/cng/aes_ecb_xts.h"

#include <algorithm>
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

// Every block's tweak of `count` units from `first_unit`: one ECB call encrypts the unit
// numbers, then each unit's first tweak is multiplied by x in GF(2^128) once per block, in the
// little-endian bit order of IEEE 1619. `tweaks` holds count * 4096 bytes.
NTSTATUS run_tweaks(BCRYPT_HANDLE tweak_key, uint64_t first_unit, size_t count, uint8_t* tweaks) {
  uint8_t numbers[AesEcbXts::kRunUnits * kBlock] = {};
  WipeOnExit wipe_numbers(numbers, count * kBlock);
  for (size_t i = 0; i < count; ++i) put_u64(numbers, i * kBlock, first_unit + i);
  const ULONG size = static_cast<ULONG>(count * kBlock);
  ULONG written = 0;
  NTSTATUS status =
      BCryptEncrypt(tweak_key, numbers, size, nullptr, nullptr, 0, numbers, size, &written, 0);
  if (!BCRYPT_SUCCESS(status)) return status;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* unit = tweaks + i * kXtsUnitSize;
    uint64_t low = get_u64(numbers, i * kBlock), high = get_u64(numbers, i * kBlock + 8);
    for (size_t offset = 0; offset < kXtsUnitSize; offset += kBlock) {
      put_u64(unit, offset, low);
      put_u64(unit, offset + 8, high);
      const uint64_t carry = high >> 63;
      high = (high << 1) | (low >> 63);
      low = (low << 1) ^ (carry * 0x87);
    }
  }
  return status;
}

void xor_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t size) {
  for (size_t i = 0; i < size; i += 8) put_u64(out, i, get_u64(a, i) ^ get_u64(b, i));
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
  transform_run(encrypt, unit, 1, input, output);
}

void AesEcbXts::transform_units(bool encrypt, uint64_t first_unit, size_t count,
                                const uint8_t* input, uint8_t* output) {
  for (size_t done = 0; done < count; done += kRunUnits) {
    const size_t n = std::min(count - done, kRunUnits);
    const size_t at = done * kXtsUnitSize;
    transform_run(encrypt, first_unit + done, n, input + at, output + at);
  }
}

void AesEcbXts::transform_run(bool encrypt, uint64_t first_unit, size_t count, const uint8_t* input,
                              uint8_t* output) {
  const size_t size = count * kXtsUnitSize;
  if (tweaks_.size() < size) tweaks_.resize(size);  // wiped after every run, so zeros move
  uint8_t* tweaks = tweaks_.data();
  WipeOnExit wipe_tweaks(tweaks, size);
  const ULONG length = static_cast<ULONG>(size);
  ULONG written = 0;
  NTSTATUS status = run_tweaks(tweak_key_.get(), first_unit, count, tweaks);
  if (BCRYPT_SUCCESS(status)) {
    // Whitening, one ECB call over every block of the run in place, whitening again.
    xor_bytes(input, tweaks, output, size);
    status = encrypt ? BCryptEncrypt(data_key_.get(), output, length, nullptr, nullptr, 0, output,
                                     length, &written, 0)
                     : BCryptDecrypt(data_key_.get(), output, length, nullptr, nullptr, 0, output,
                                     length, &written, 0);
  }
  if (!BCRYPT_SUCCESS(status)) {
    secure_wipe(output, size);
    throw_cng_failure(encrypt ? "BCryptEncrypt(XTS)" : "BCryptDecrypt(XTS)", status);
  }
  if (written != length) {
    secure_wipe(output, size);
    throw std::runtime_error("XTS output has unexpected length");
  }
  xor_bytes(output, tweaks, output, size);
}

}  // namespace korven::crypto_detail
