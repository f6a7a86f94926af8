#include "engine/member/member_crypt_io.h"

#include <algorithm>
#include <cstring>

#include "common/wipe.h"
#include "engine/member/pool_member.h"

namespace korven {
namespace {

constexpr uint64_t kUnit = kXtsUnitSize;
constexpr uint64_t kSectorsPerUnit = kUnit / kStoredSectorSize;

bool unit_is_zero(const uint8_t* unit) {
  static constexpr uint8_t kZeros[kXtsUnitSize] = {};
  return std::memcmp(unit, kZeros, kXtsUnitSize) == 0;
}

// Turns the stored unit `stored` into its plaintext in `plaintext`, which may be the same bytes.
// A unit stored as all zeros was never written and is zero plaintext without decryption. XTS
// decrypts each 16-byte block of a unit on its own, so under ZeroSectorRule::read_as_zero a
// sector stored as zeros can be given zero plaintext while the unit's other sectors decrypt
// as usual.
void decrypt_stored_unit(XtsCipher& cipher, uint64_t tweak, uint8_t* stored, uint8_t* plaintext,
                         ZeroSectorRule rule) {
  if (unit_is_zero(stored)) {
    if (plaintext != stored) std::memset(plaintext, 0, kUnit);
    return;
  }
  static constexpr uint8_t kZeroSector[kStoredSectorSize] = {};
  uint32_t zero_sectors = 0;  // bit s: sector s is stored as zeros
  if (rule == ZeroSectorRule::read_as_zero) {
    for (uint64_t s = 0; s < kSectorsPerUnit; ++s) {
      if (std::memcmp(stored + s * kStoredSectorSize, kZeroSector, kStoredSectorSize) == 0) {
        zero_sectors |= 1u << s;
      }
    }
  }
  cipher.decrypt_unit(tweak, ByteSpan(stored, kUnit), MutableByteSpan(plaintext, kUnit));
  for (uint64_t s = 0; s < kSectorsPerUnit; ++s) {
    if (zero_sectors & (1u << s)) {
      std::memset(plaintext + s * kStoredSectorSize, 0, kStoredSectorSize);
    }
  }
}

// Reads unit `unit` whole into `ciphertext` and leaves its plaintext in `plaintext`.
void load_unit(MemberDevice& device, XtsCipher& cipher, uint8_t member_index, uint64_t unit,
               uint8_t* ciphertext, uint8_t* plaintext, ZeroSectorRule rule) {
  device.read(unit * kUnit, ciphertext, kUnit);
  decrypt_stored_unit(cipher, member_unit_tweak(unit, member_index), ciphertext, plaintext, rule);
}

}  // namespace

void encrypted_read(MemberDevice& device, XtsCipher& cipher, uint8_t member_index, uint64_t offset,
                    uint8_t* out, uint64_t length, EncryptedTransferScratch& scratch,
                    ZeroSectorRule rule) {
  WipeOnExit wipe(scratch.plaintext, sizeof scratch.plaintext);
  while (length > 0) {
    const uint64_t unit = offset / kUnit;
    const uint64_t within = offset % kUnit;
    if (within == 0 && length >= kUnit) {
      // A run of whole units: one device call into the caller's buffer, decrypted in place.
      const uint64_t count = length / kUnit;
      device.read(offset, out, count * kUnit);
      for (uint64_t i = 0; i < count; ++i) {
        uint8_t* bytes = out + i * kUnit;
        decrypt_stored_unit(cipher, member_unit_tweak(unit + i, member_index), bytes, bytes, rule);
      }
      offset += count * kUnit;
      out += count * kUnit;
      length -= count * kUnit;
      continue;
    }
    const uint64_t n = std::min(kUnit - within, length);
    load_unit(device, cipher, member_index, unit, scratch.ciphertext, scratch.plaintext, rule);
    std::memcpy(out, scratch.plaintext + within, n);
    offset += n;
    out += n;
    length -= n;
  }
}

void encrypted_write(MemberDevice& device, XtsCipher& cipher, uint8_t member_index, uint64_t offset,
                     const uint8_t* data, uint64_t length, EncryptedTransferScratch& scratch) {
  WipeOnExit wipe(scratch.plaintext, sizeof scratch.plaintext);
  uint64_t batch_offset = offset - offset % kUnit;
  size_t batched = 0;
  while (length > 0) {
    const uint64_t unit = offset / kUnit;
    const uint64_t within = offset % kUnit;
    const uint64_t n = std::min(kUnit - within, length);
    uint8_t* ciphertext = scratch.ciphertext + batched * kUnit;
    const uint64_t tweak = member_unit_tweak(unit, member_index);
    if (n < kUnit) {
      // Covered in part: read-modify-write of the unit's plaintext.
      load_unit(device, cipher, member_index, unit, ciphertext, scratch.plaintext,
                ZeroSectorRule::decrypt);
      std::memcpy(scratch.plaintext + within, data, n);
      cipher.encrypt_unit(tweak, ByteSpan(scratch.plaintext, kUnit),
                          MutableByteSpan(ciphertext, kUnit));
    } else {
      cipher.encrypt_unit(tweak, ByteSpan(data, kUnit), MutableByteSpan(ciphertext, kUnit));
    }
    ++batched;
    offset += n;
    data += n;
    length -= n;
    if (batched == EncryptedTransferScratch::kBatchUnits || length == 0) {
      device.write(batch_offset, scratch.ciphertext, batched * kUnit);
      batch_offset += batched * kUnit;
      batched = 0;
    }
  }
}

}  // namespace korven
