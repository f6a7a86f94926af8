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

// Which sectors of a stored unit are all zeros (bit s for sector s) when `rule` reads them as
// zero plaintext; none under ZeroSectorRule::decrypt.
uint32_t zero_sectors(const uint8_t* stored, ZeroSectorRule rule) {
  static constexpr uint8_t kZeroSector[kStoredSectorSize] = {};
  uint32_t sectors = 0;
  if (rule == ZeroSectorRule::read_as_zero) {
    for (uint64_t s = 0; s < kSectorsPerUnit; ++s) {
      if (std::memcmp(stored + s * kStoredSectorSize, kZeroSector, kStoredSectorSize) == 0) {
        sectors |= 1u << s;
      }
    }
  }
  return sectors;
}

// Turns `count` stored units from unit `first_unit` at `stored` into their plaintext at
// `plaintext`, which may be the same bytes. A unit stored as all zeros was never written and is
// zero plaintext without decryption; the units between such ones are decrypted as runs, one
// cipher call each. XTS decrypts each 16-byte block of a unit on its own, so under
// ZeroSectorRule::read_as_zero a sector stored as zeros can be given zero plaintext while the
// unit's other sectors decrypt as usual.
void decrypt_stored_units(XtsCipher& cipher, uint8_t member_index, uint64_t first_unit,
                          const uint8_t* stored, uint8_t* plaintext, uint64_t count,
                          ZeroSectorRule rule) {
  constexpr uint64_t kRunUnits = 64;
  uint32_t sectors[kRunUnits];  // taken before an in-place decryption overwrites the units
  for (uint64_t i = 0; i < count;) {
    const uint64_t at = i * kUnit;
    if (unit_is_zero(stored + at)) {
      if (plaintext != stored) std::memset(plaintext + at, 0, kUnit);
      ++i;
      continue;
    }
    uint64_t n = 0;
    do {
      sectors[n] = zero_sectors(stored + at + n * kUnit, rule);
      ++n;
    } while (n < kRunUnits && i + n < count && !unit_is_zero(stored + at + n * kUnit));
    // Unit numbers stay below 2^52, under the slot's top byte: consecutive units have
    // consecutive tweak values, as a run takes them.
    cipher.decrypt_units(member_unit_tweak(first_unit + i, member_index),
                         ByteSpan(stored + at, n * kUnit),
                         MutableByteSpan(plaintext + at, n * kUnit));
    for (uint64_t k = 0; k < n; ++k) {
      for (uint64_t s = 0; s < kSectorsPerUnit; ++s) {
        if (sectors[k] & (1u << s)) {
          std::memset(plaintext + at + k * kUnit + s * kStoredSectorSize, 0, kStoredSectorSize);
        }
      }
    }
    i += n;
  }
}

// Reads unit `unit` whole into `ciphertext` and leaves its plaintext in `plaintext`.
void load_unit(MemberDevice& device, XtsCipher& cipher, uint8_t member_index, uint64_t unit,
               uint8_t* ciphertext, uint8_t* plaintext, ZeroSectorRule rule) {
  device.read(unit * kUnit, ciphertext, kUnit);
  decrypt_stored_units(cipher, member_index, unit, ciphertext, plaintext, 1, rule);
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
      decrypt_stored_units(cipher, member_index, unit, out, out, count, rule);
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
    uint8_t* ciphertext = scratch.ciphertext + batched * kUnit;
    const uint64_t tweak = member_unit_tweak(unit, member_index);
    uint64_t n = 0;  // bytes taken from `data`
    if (within == 0 && length >= kUnit) {
      // Units covered whole, as many as the batch has room for, encrypted in one run.
      const uint64_t units =
          std::min<uint64_t>(length / kUnit, EncryptedTransferScratch::kBatchUnits - batched);
      n = units * kUnit;
      cipher.encrypt_units(tweak, ByteSpan(data, n), MutableByteSpan(ciphertext, n));
      batched += units;
    } else {
      // Covered in part: read-modify-write of the unit's plaintext.
      n = std::min(kUnit - within, length);
      load_unit(device, cipher, member_index, unit, ciphertext, scratch.plaintext,
                ZeroSectorRule::decrypt);
      std::memcpy(scratch.plaintext + within, data, n);
      cipher.encrypt_unit(tweak, ByteSpan(scratch.plaintext, kUnit),
                          MutableByteSpan(ciphertext, kUnit));
      ++batched;
    }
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
