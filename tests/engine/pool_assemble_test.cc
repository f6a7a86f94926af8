// The shared assembly of an open over memory members whose headers a test writes: the member
// count the version allows and the capacity limit, which image files cannot reach.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/member/member_header_io.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/memory_device.h"

namespace korven {
namespace {

using test::expect_error;

// Members of one plain pool of `layout`, each disk `size` bytes, with their headers written.
std::vector<std::unique_ptr<PoolMember>> headed_members(const FormatLayout& layout, size_t count,
                                                        uint64_t size) {
  std::vector<ManifestEntry> manifest;
  for (size_t i = 0; i < count; ++i) {
    manifest.push_back({MemberId{static_cast<uint8_t>(i + 1)}, size});
  }
  std::vector<std::unique_ptr<PoolMember>> members;
  for (size_t i = 0; i < count; ++i) {
    auto member = std::make_unique<PoolMember>(
        std::make_unique<test::MemoryDevice>(std::make_shared<test::MemoryDisk>(size)), false);
    MemberHeader header;
    header.pool_id = {7};
    header.member_id = manifest[i].member_id;
    header.member_index = static_cast<uint8_t>(i);
    header.member_size = size;
    if (layout.version >= 3) {
      header.member_count = static_cast<uint8_t>(count);
      header.manifest = manifest;
    }
    write_member_header(*member, header, layout, ByteSpan());
    members.push_back(std::move(member));
  }
  return members;
}

TEST(PoolAssemble, RefusesAMemberCountTheVersionDoesNotAllow) {
  const struct {
    const FormatLayout* layout;
    size_t count;
  } cases[] = {{&layout_v1, 1}, {&layout_v2, 3}, {&layout_v3, 1}, {&layout_v6, 0}};
  for (const auto& c : cases) {
    PoolState state(*c.layout);
    std::vector<std::unique_ptr<PoolMember>> members;
    for (size_t i = 0; i < c.count; ++i) {
      members.push_back(std::make_unique<PoolMember>(test::memory_device(256 * kMiB), false));
    }
    expect_error([&] { state.assemble(std::move(members), ByteSpan(), false); },
                 "invalid member count", ErrorCode::invalid_argument);
  }
}

TEST(PoolAssemble, RefusesADataCapacityBeyondSixtyFourBitsInEveryVersionFromV3) {
  constexpr uint64_t kHuge = 0x7FFFFFFFFFFFF000;  // the largest block-aligned image size
  for (const FormatLayout* layout : {&layout_v3, &layout_v6}) {
    PoolState state(*layout);
    expect_error([&] { state.assemble(headed_members(*layout, 3, kHuge), ByteSpan(), false); },
                 "v3 pool capacity exceeds addressable range", ErrorCode::corrupt);
  }
  // Two such members still fit: the refusal is the sum's, not the size's. The open then goes
  // on to the journal, which is empty.
  PoolState state(layout_v3);
  state.assemble(headed_members(layout_v3, 2, kHuge), ByteSpan(), false);
  EXPECT_EQ(state.members.size(), 2u);
  EXPECT_FALSE(state.journal_diverged);
}

}  // namespace
}  // namespace korven
