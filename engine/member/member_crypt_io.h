#ifndef KORVEN_ENGINE_MEMBER_MEMBER_CRYPT_IO_H_
#define KORVEN_ENGINE_MEMBER_MEMBER_CRYPT_IO_H_

#include <cstddef>
#include <cstdint>

#include "crypto/xts_cipher.h"
#include "engine/member/member_device.h"

namespace korven {

// The encrypted path of PoolMember::read and PoolMember::write, over whole 4096-byte units.
// Kept apart from PoolMember so its scratch can be inspected after a failure.

// Scratch of one encrypted transfer, on the caller's stack: no heap allocation per unit.
// Consecutive whole units are encrypted into `ciphertext` and written with one device call.
struct EncryptedTransferScratch {
  static constexpr size_t kBatchUnits = 16;
  alignas(64) uint8_t plaintext[kXtsUnitSize];
  alignas(64) uint8_t ciphertext[kXtsUnitSize * kBatchUnits];
};

// The sector a device stores at once. A write cut short by a power failure has stored some
// sectors of a unit and left the others as they were.
inline constexpr size_t kStoredSectorSize = 512;

// What a read makes of a sector stored as all zeros inside a unit that is not all zeros.
enum class ZeroSectorRule {
  decrypt,       // decrypted with the rest of the unit, like any stored byte
  read_as_zero,  // zero plaintext: what a plain member holds after the same cut-short write
};

// Fills `out` with the plaintext of `length` bytes from `offset`. Every unit touched is read
// whole; a run of consecutive units the request covers whole is read with one device call
// straight into `out` and decrypted there. A unit stored as all zeros reads as zeros without
// decryption; a sector stored as zeros in another unit is taken as `rule` says.
// scratch.plaintext is zero on return, also when it throws.
// Requires: offset >= 8192, length > 0.
void encrypted_read(MemberDevice& device, XtsCipher& cipher, uint8_t member_index, uint64_t offset,
                    uint8_t* out, uint64_t length, EncryptedTransferScratch& scratch,
                    ZeroSectorRule rule = ZeroSectorRule::decrypt);

// Stores `length` plaintext bytes at `offset` as whole encrypted units, in ascending order. A
// unit covered in part is read first (all zeros standing for zero plaintext) and patched; a
// unit covered whole is not read. Up to kBatchUnits consecutive units go to the device in one
// call. scratch.plaintext is zero on return, also when it throws; the ciphertext is not wiped.
// Requires: offset >= 8192, length > 0.
void encrypted_write(MemberDevice& device, XtsCipher& cipher, uint8_t member_index, uint64_t offset,
                     const uint8_t* data, uint64_t length, EncryptedTransferScratch& scratch);

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_MEMBER_CRYPT_IO_H_
