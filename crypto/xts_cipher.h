#ifndef KORVEN_CRYPTO_XTS_CIPHER_H_
#define KORVEN_CRYPTO_XTS_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/byte_span.h"

namespace korven {

inline constexpr size_t kXtsUnitSize = 4096;

namespace crypto_detail {
struct CipherContext;  // one keyed direction of the library's cipher; see xts_cipher.cc
}

// XTS-AES-256 over 4096-byte data units. The tweak of a unit is its 64-bit unit number as 8
// little-endian bytes followed by 8 zero bytes (IEEE 1619). Keyed once at construction, for
// both directions; held by unique ownership and used by one caller at a time.
class XtsCipher {
 public:
  // `key`: bytes 0..31 encrypt the data, bytes 32..63 the tweak.
  // Throws std::runtime_error "BCryptOpenAlgorithmProvider(XTS-AES) failed (0x........)" or
  // "BCryptGenerateSymmetricKey(XTS) failed (0x........)" when the library refuses. A key whose
  // two halves are equal is refused as "BCryptGenerateSymmetricKey(XTS) failed (0xc000000d)" on
  // every build. The local key copy is wiped and nothing is held after a failure.
  explicit XtsCipher(std::span<const uint8_t, 64> key);
  // Frees both keyed contexts; the library wipes their key schedules.
  ~XtsCipher();
  XtsCipher(const XtsCipher&) = delete;
  XtsCipher& operator=(const XtsCipher&) = delete;

  // Encrypts one unit. Requires: both spans exactly 4096 bytes, else std::invalid_argument
  // "XTS data unit must be 4096 bytes". The spans may be the same bytes, never partly overlapping.
  // Throws std::runtime_error "BCryptEncrypt(XTS) failed (0x........)" when the library fails,
  // "XTS output has unexpected length" when it produces other than 4096 bytes; after either the
  // output is all zero.
  void encrypt_unit(uint64_t unit, ByteSpan plaintext, MutableByteSpan ciphertext);

  // Decrypts one unit; as encrypt_unit with "BCryptDecrypt(XTS) failed (0x........)".
  void decrypt_unit(uint64_t unit, ByteSpan ciphertext, MutableByteSpan plaintext);

  // Encrypts a run of consecutive units, the first under `first_unit` and each next one under the
  // next value (modulo 2^64): the same bytes as one encrypt_unit call per unit, in fewer calls
  // into the library where it can take several units at once.
  // Requires: both spans the same whole number (at least one) of 4096-byte units, else
  // std::invalid_argument "XTS data unit must be 4096 bytes" with the output untouched; the
  // spans may be the same bytes, never partly overlapping. Fails as encrypt_unit; after a
  // failure the whole output is zero.
  void encrypt_units(uint64_t first_unit, ByteSpan plaintext, MutableByteSpan ciphertext);

  // Decrypts a run of consecutive units; as encrypt_units with decrypt_unit's failures.
  void decrypt_units(uint64_t first_unit, ByteSpan ciphertext, MutableByteSpan plaintext);

 private:
  void xts_transform_unit(bool encrypt, uint64_t unit, ByteSpan input, MutableByteSpan output);
  // Transforms the run of `count` units at `input` into `output` (sizes already checked) and
  // returns true where the library takes several units per call; returns false, doing nothing,
  // where it takes one unit per call anyway. May leave part of the output written when it throws.
  bool xts_transform_run(bool encrypt, uint64_t first_unit, size_t count, const uint8_t* input,
                         uint8_t* output);
  void transform_units(bool encrypt, uint64_t first_unit, ByteSpan input, MutableByteSpan output);

  crypto_detail::CipherContext* encrypt_ = nullptr;
  crypto_detail::CipherContext* decrypt_ = nullptr;
};

}  // namespace korven

#endif  // KORVEN_CRYPTO_XTS_CIPHER_H_
