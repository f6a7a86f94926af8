#ifndef KORVEN_TESTS_ENGINE_MEMBER_HEADER_TEST_UTIL_H_
#define KORVEN_TESTS_ENGINE_MEMBER_HEADER_TEST_UTIL_H_

#include <cstdint>
#include <memory>

#include "common/le.h"
#include "engine/layout/format_layout.h"
#include "engine/member/member_header.h"
#include "engine/member/member_header_io.h"
#include "engine/member/member_header_page.h"
#include "engine/member/pool_member.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/engine/test_keys.h"

namespace korven::test {

inline MemberId sample_member_id(uint8_t slot) {
  MemberId id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xA0 + slot * 17 + i);
  return id;
}

// Size of slot `slot` in sample pools: the version's minimum plus a few blocks, so slots differ.
inline uint64_t sample_member_size(const FormatLayout& layout, uint8_t slot) {
  return minimum_member_size(layout.version) + uint64_t{slot} * 3 * 4096;
}

// A header of member `index` of a pool of `count` members. v1 and v2 keep count 2 and no
// manifest, as a member read back from such a page does.
inline MemberHeader sample_header(const FormatLayout& layout, uint8_t index = 1, uint8_t count = 3,
                                  bool encrypted = false) {
  MemberHeader h;
  for (size_t i = 0; i < h.pool_id.size(); ++i) h.pool_id[i] = static_cast<uint8_t>(0x10 + i);
  h.member_index = index;
  h.member_id = sample_member_id(index);
  h.member_size = sample_member_size(layout, index);
  h.member_count = 2;
  if (layout.version >= 3) {
    h.member_count = count;
    for (uint8_t i = 0; i < count; ++i) {
      h.manifest.push_back({sample_member_id(i), sample_member_size(layout, i)});
    }
  }
  if (encrypted) {
    h.encrypted = true;
    for (size_t i = 0; i < h.kdf_salt.size(); ++i) h.kdf_salt[i] = static_cast<uint8_t>(0xC0 ^ i);
    h.kdf_iterations = 100000;
  }
  return h;
}

inline void fix_checksum(MemberHeaderPage& page, uint32_t version) {
  put_u32(page.data(), 56, member_header_checksum(page, version));
}

// Writes `header` onto a fresh memory disk of the header's member size.
inline std::shared_ptr<MemoryDisk> disk_with_header(const MemberHeader& header,
                                                    const FormatLayout& layout) {
  auto disk = std::make_shared<MemoryDisk>(header.member_size);
  PoolMember member(std::make_unique<MemoryDevice>(disk), false);
  const DerivedKey key = fixed_test_key();
  write_member_header(member, header, layout,
                      header.encrypted ? ByteSpan(key.hmac_key()) : ByteSpan());
  disk->clear_calls();
  return disk;
}

inline PoolMember member_over(const std::shared_ptr<MemoryDisk>& disk) {
  return PoolMember(std::make_unique<MemoryDevice>(disk), false);
}

inline MemberHeaderPage page_at(const MemoryDisk& disk, uint64_t offset) {
  MemberHeaderPage page;
  disk.peek(offset, page.data(), page.size());
  return page;
}

}  // namespace korven::test

#endif  // KORVEN_TESTS_ENGINE_MEMBER_HEADER_TEST_UTIL_H_
