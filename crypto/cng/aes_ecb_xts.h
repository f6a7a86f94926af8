#ifndef KORVEN_CRYPTO_CNG_AES_ECB_XTS_H_
#define KORVEN_CRYPTO_CNG_AES_ECB_XTS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/cng/cng.h"

namespace korven::crypto_detail {

// XTS-AES-256 over 4096-byte units built on the AES provider in ECB mode, for systems whose CNG
// has no XTS-AES provider. Bit for bit the same as that provider: the tweak is the unit number
// as a 128-bit little-endian value, encrypted under the second key half, multiplied by the
// primitive element once per 16-byte block.
class AesEcbXts {
 public:
  // `key`: bytes 0..31 encrypt the data, bytes 32..63 the tweak.
  // Throws std::runtime_error "BCryptOpenAlgorithmProvider(AES) failed (0x........)",
  // "BCryptSetProperty(AES chaining mode) failed (0x........)" or
  // "BCryptGenerateSymmetricKey(XTS) failed (0x........)", the latter also for equal halves.
  explicit AesEcbXts(std::span<const uint8_t, 64> key);

  // Encrypts or decrypts the 4096 bytes at `input` into `output` (which may be the same bytes).
  // Throws "BCryptEncrypt(XTS) failed (0x........)" or "BCryptDecrypt(XTS) failed (...)", and
  // "XTS output has unexpected length"; the output is then all zero.
  void transform_unit(bool encrypt, uint64_t unit, const uint8_t* input, uint8_t* output);

  // As transform_unit for `count` consecutive units from `first_unit` (modulo 2^64), with one
  // ECB call for the tweaks of up to kRunUnits units and one for their data. After a failure
  // the run that failed is all zero (earlier runs keep their output).
  void transform_units(bool encrypt, uint64_t first_unit, size_t count, const uint8_t* input,
                       uint8_t* output);

  static constexpr size_t kRunUnits = 64;

 private:
  void transform_run(bool encrypt, uint64_t first_unit, size_t count, const uint8_t* input,
                     uint8_t* output);

  CngProvider provider_;
  CngObject data_key_;
  CngObject tweak_key_;
  // Every block's tweak of the current run, kept between calls (sized for the largest run
  // so far) and wiped after each.
  std::vector<uint8_t> tweaks_;
};

// Throws "BCryptGenerateSymmetricKey(XTS) failed (0xc000000d)" when the two halves of an XTS
// key are equal, which makes the tweak encryption the data encryption.
void refuse_equal_key_halves(std::span<const uint8_t, 64> key);

}  // namespace korven::crypto_detail

#endif  // KORVEN_CRYPTO_CNG_AES_ECB_XTS_H_
