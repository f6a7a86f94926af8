#ifndef KORVEN_ENGINE_POOL_MEMBER_H_
#define KORVEN_ENGINE_POOL_MEMBER_H_

// One member of a pool: the device it lives on (an image file or a raw partition), its I/O,
// plain below byte 8192 and XTS-encrypted above it when the pool is encrypted, the fault
// hooks the tests drive, its two header copies (read, checked, built and written here), and
// the checksum page verified reads keep while they go through one group.

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/byte_span.h"
#include "crypto/derived_key.h"
#include "crypto/xts_cipher.h"
#include "engine/layout/format_layout.h"
#include "engine/member/member_device.h"
#include "engine/member/member_header.h"

namespace korven {

// One opened member of a pool: its header, the device holding its bytes and, for an unlocked
// encrypted v6 member, the cipher of its data. Every byte the engine moves to or from a member
// goes through read, write and sync.
//
// On a member with a cipher, bytes from offset 8192 on are stored as XTS-AES ciphertext in
// 4096-byte units (unit u covers 4096 u .. 4096 u + 4095); the tweak of unit u is
// u | (member_index << 56), so members of one pool never share a tweak although they share the
// key. Units 0 and 1, the public headers, are never encrypted. A unit whose stored bytes are
// all zero has never been written and reads as zeros (and in the journal, so does each such
// sector: see read_journal).
//
// No lock of its own: the pool engine serialises all access to its members.
class PoolMember {
 public:
  // A new member: header all zero except member_count 2, no raw header, no cipher.
  // `test_io_hooks` makes writes and syncs run the fault-injection hooks (fault_hooks.h).
  // Requires: `device` is not null.
  PoolMember(std::unique_ptr<MemberDevice> device, bool test_io_hooks);
  PoolMember(PoolMember&&) = default;
  PoolMember& operator=(PoolMember&&) = default;
  ~PoolMember() = default;

  // Fills `buffer` with the plaintext of `length` member bytes from `offset`.
  // A request of length 0, on a member without cipher, or lying inside the public headers is
  // one device call, unchanged. Otherwise whole units are read and decrypted.
  // Throws Error invalid_argument "encrypted read crosses public headers" for an encrypted
  // request that starts below 8192 (before any device access); device and cipher failures
  // propagate unchanged.
  void read(uint64_t offset, void* buffer, uint64_t length);

  // Reads journal bytes: as read, except that on the encrypted path each 512-byte sector stored
  // as all zeros reads as zero plaintext, not only a whole unit stored so. A journal write cut
  // short by a power failure on a unit never written before stores its first sectors and
  // leaves zeros behind them; decrypted with the rest of their unit those zeros would be
  // noise. Read this way, an encrypted member shows the journal scan what a plain member shows
  // after the same cut, and the scan ends the journal at the torn record or terminator, as at
  // one over the last terminator or a reused half's old record (journal_scan.h). XTS decrypts
  // each 16-byte block of a unit on its own, so the unit's other sectors read as read gives
  // them, and no sector written through the cipher is stored as zeros. Only the journal scan
  // and the open's check of where the next record goes read this way; everywhere else a unit
  // that is not all zeros is decrypted whole.
  void read_journal(uint64_t offset, void* buffer, uint64_t length);

  // Stores `length` plaintext bytes at `offset`; the plain cases as for read. On the encrypted
  // path the device only ever receives whole 4096-aligned units: a unit the request covers only
  // in part is read, patched and rewritten; a unit it covers whole is not read.
  // Runs the "write" hook first (even for a request then refused) and the "after" hook once
  // the write has succeeded.
  // Throws Error invalid_argument "encrypted write crosses public headers" for an encrypted
  // request starting below 8192; device and cipher failures propagate unchanged, and a failed
  // encrypted write may leave units before the failing one written.
  void write(uint64_t offset, const void* data, uint64_t length);

  // Makes every completed write durable (the device's flush_durable), between the "sync" hook
  // and its "after" hook.
  void sync();

  // Reads both header copies (never decrypted), validates them against `layout` and keeps the
  // chosen copy in raw_header and its fields in header. Copy A is used when valid, else copy B;
  // when both are valid they must be identical.
  // Throws Error corrupt: "member has no valid pool header" (or, for a v6 layout with a copy of
  // the earlier v6 layout, "unsupported earlier v6 member layout"), "member header copies
  // disagree", the manifest errors of decode_member_header, and "member size does not match
  // header" (the size must also equal the device's size). Device failures propagate. Header
  // and raw_header are unchanged when it throws.
  void read_header(const FormatLayout& layout);

  // Checks the kept header copy's MAC against `header_key` (the header MAC key derived from a
  // password) in constant time.
  // Throws Error corrupt "encrypted member header missing" unless the member is encrypted and
  // holds a kept copy; Error access_denied "invalid pool password or encrypted header" when the
  // MAC differs: a wrong password and a tampered header are not told apart.
  void verify_header_mac(ByteSpan header_key);

  // Gives an encrypted member its cipher from bytes 0 to 63 of `key`, replacing (and
  // destroying) any cipher attached before.
  // Throws Error invalid_argument "cannot encrypt a plaintext member" when header.encrypted is
  // clear; cipher failures propagate and leave the earlier cipher in place.
  void attach_cipher(const DerivedKey& key);

  // Returns a value that changes whenever the member's bytes may have changed (at every write,
  // refused or failed ones included, and with a new cipher) to one no member has had before.
  // Whatever was kept from reading the member is stale once its stamp differs.
  uint64_t change_stamp() const { return change_stamp_; }

  // Fields in this order so that destruction runs cipher, raw header, device, then manifest.
  MemberHeader header;
  std::unique_ptr<MemberDevice> device;
  bool test_io_hooks;
  std::vector<uint8_t> raw_header;  // 4096 bytes once read_header succeeded
  std::unique_ptr<XtsCipher> cipher;

 private:
  uint64_t change_stamp_;
};

// Returns the XTS tweak value of `unit` on the member in slot `member_index`.
inline uint64_t member_unit_tweak(uint64_t unit, uint8_t member_index) {
  return unit | (static_cast<uint64_t>(member_index) << 56);
}

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_MEMBER_H_
