// A member: its I/O on the plain and encrypted paths with the fault-injection hooks, the cipher,
// and reading its header copies and checking their MAC.
#include "engine/member/pool_member.h"

#include <atomic>
#include <cstring>

#include "crypto/constant_time.h"
#include "engine/error.h"
#include "engine/layout/member_header_format.h"
#include "engine/member/fault_hooks.h"
#include "engine/member/member_crypt_io.h"
#include "engine/member/member_header_page.h"

namespace korven {
namespace {

constexpr uint64_t kPublicHeadersEnd = member_header_format::kPublicHeadersEnd;

// Written as length <= end - offset, so offset + length cannot overflow. Offset 4096 with length
// 4096 lies inside, and offset 8000 with length 500 does not.
bool inside_public_headers(uint64_t offset, uint64_t length) {
  return offset < kPublicHeadersEnd && length <= kPublicHeadersEnd - offset;
}

// Stamps are unique in the process, so a member never shows a stamp that another member (one
// that lived at the same address, say) had.
uint64_t fresh_change_stamp() {
  // Relaxed order suffices because only uniqueness is needed. The + 1 makes the first stamp 1, so
  // no member ever holds 0.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The read path shared by read and read_journal.
void read_member(PoolMember& member, uint64_t offset, void* buffer, uint64_t length,
                 ZeroSectorRule rule) {
  // A zero-length request goes to the device unchanged even when a cipher is attached.
  if (length == 0 || !member.cipher || inside_public_headers(offset, length)) {
    member.device->read(offset, buffer, length);
    return;
  }
  // Reached only for a request not wholly inside the headers. Starting below 8192 means it
  // straddles the boundary, as offset 8000 with length 500 does.
  if (offset < kPublicHeadersEnd) {
    throw Error("encrypted read crosses public headers", ErrorCode::invalid_argument);
  }
  EncryptedTransferScratch scratch;
  encrypted_read(*member.device, *member.cipher, member.header.member_index, offset,
                 static_cast<uint8_t*>(buffer), length, scratch, rule);
}

}  // namespace

PoolMember::PoolMember(std::unique_ptr<MemberDevice> device, bool test_io_hooks)
    : device(std::move(device)), test_io_hooks(test_io_hooks), change_stamp_(fresh_change_stamp()) {
  // decode_member_header leaves member_count alone for v1 and v2, so a member read with those
  // layouts keeps showing two members.
  header.member_count = 2;
}

void PoolMember::read(uint64_t offset, void* buffer, uint64_t length) {
  read_member(*this, offset, buffer, length, ZeroSectorRule::decrypt);
}

void PoolMember::read_journal(uint64_t offset, void* buffer, uint64_t length) {
  read_member(*this, offset, buffer, length, ZeroSectorRule::read_as_zero);
}

void PoolMember::write(uint64_t offset, const void* data, uint64_t length) {
  // The stamp changes before the hook and every check, so a refused or failed write still makes
  // earlier reads stale.
  change_stamp_ = fresh_change_stamp();
  // The ordinal is 0 when hooks are off, and then it is never passed on.
  const uint64_t ordinal = test_io_hooks ? v4_test_io_event(V4IoEvent::write, offset, length) : 0;
  if (length == 0 || !cipher || inside_public_headers(offset, length)) {
    device->write(offset, data, length);
  } else {
    if (offset < kPublicHeadersEnd) {
      throw Error("encrypted write crosses public headers", ErrorCode::invalid_argument);
    }
    EncryptedTransferScratch scratch;
    encrypted_write(*device, *cipher, header.member_index, offset,
                    static_cast<const uint8_t*>(data), length, scratch);
  }
  // Skipped when anything above throws, so the after hook marks only a completed write.
  if (test_io_hooks) v4_test_io_after(ordinal);
}

void PoolMember::sync() {
  // Same hook pairing as write. A throwing flush skips the after hook.
  const uint64_t ordinal = test_io_hooks ? v4_test_io_event(V4IoEvent::sync, 0, 0) : 0;
  device->flush_durable();
  if (test_io_hooks) v4_test_io_after(ordinal);
}

void PoolMember::attach_cipher(const DerivedKey& key) {
  if (!header.encrypted) {
    throw Error("cannot encrypt a plaintext member", ErrorCode::invalid_argument);
  }
  // The stamp moves before the cipher is built. If the constructor throws, the old cipher stays
  // although the stamp has changed.
  change_stamp_ = fresh_change_stamp();
  cipher = std::make_unique<XtsCipher>(key.xts_key());
}

// The header copies and their MAC.

void PoolMember::read_header(const FormatLayout& layout) {
  MemberHeaderPage a{};
  MemberHeaderPage b{};
  // Copy A at 0 and copy B at 4096 both end by 8192, so read passes them to the device without
  // decryption.
  read(member_header_format::kCopyAOffset, a.data(), a.size());
  read(member_header_format::kCopyBOffset, b.data(), b.size());
  const bool a_valid = member_header_copy_valid(a, layout);
  const bool b_valid = member_header_copy_valid(b, layout);

  if (!a_valid && !b_valid) {
    if (layout.version == 6 &&
        (is_earlier_v6_member_layout(a, layout) || is_earlier_v6_member_layout(b, layout))) {
      throw Error("unsupported earlier v6 member layout", ErrorCode::corrupt);
    }
    throw Error("member has no valid pool header", ErrorCode::corrupt);
  }
  // Identical valid copies are required, while a single valid copy is accepted on its own.
  if (a_valid && b_valid && a != b) {
    throw Error("member header copies disagree", ErrorCode::corrupt);
  }
  const MemberHeaderPage& chosen = a_valid ? a : b;

  // Work on a copy, so a throw from decoding or the size check leaves header and raw_header
  // untouched.
  MemberHeader decoded = header;
  decode_member_header(chosen, layout, decoded);
  check_member_size(decoded, layout, device->size());
  raw_header.assign(chosen.begin(), chosen.end());
  header = std::move(decoded);
}

void PoolMember::verify_header_mac(ByteSpan header_key) {
  // An empty or short raw_header means read_header has not succeeded, and a plain header has no
  // MAC to check.
  if (!header.encrypted || raw_header.size() != member_header_format::kPageSize) {
    throw Error("encrypted member header missing", ErrorCode::corrupt);
  }
  MemberHeaderPage page;
  std::memcpy(page.data(), raw_header.data(), page.size());
  // Recomputes the MAC over the kept page with checksum and MAC fields zeroed, then compares it
  // with the stored 32 bytes without an early exit.
  const auto expected = member_header_mac(page, header_key);
  if (!constant_time_equal(ByteSpan(expected),
                           ByteSpan(page.data() + member_header_format::kMacOffset,
                                    member_header_format::kMacSize))) {
    throw Error("invalid pool password or encrypted header", ErrorCode::access_denied);
  }
}

}  // namespace korven
