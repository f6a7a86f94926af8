/*
 * Tests v3 raw pools of 2 to 16 members. One test formats three partitions, two of them adjacent
 * on one disk, and checks that every header carries the same manifest of all members. It then
 * checks that the pool reopens with its members in any order. Parameterized suites check that a
 * nonzero byte in a member's first 128 MiB refuses the format. They also check that each invalid
 * member set is refused with the same message by both format_v3_raw and open_v3_raw, leaving every
 * volume untouched and free.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/windows/raw_pool_fixture.h"
#include "windows/raw_pool.h"

namespace korven::test {
namespace {

TEST_F(RawPoolTest, FormatsAV3PoolOnTouchingPartitionsAndOpensItInAnyOrder) {
  // Disk 0's second partition starts at kMiB + kMemberPartition, exactly where the first ends, and
  // is one MiB longer, so spec(0, 1) and spec(0, 2) touch.
  add_disk(0, {{kMiB, kMemberPartition}, {kMiB + kMemberPartition, kMemberPartition + kMiB}});
  add_disk(1);
  const std::vector<RawMemberSpec> specs = {spec(0, 1), spec(0, 2), spec(1)};
  format_v3_raw(specs);

  const MemberHeader first = header_of(specs[0], layout_v3);
  ASSERT_EQ(first.manifest.size(), 3u);
  // The longer second partition gives its member a manifest size of 257 MiB instead of 256 MiB.
  EXPECT_EQ(first.manifest[1].size, 257 * kMiB);
  for (uint8_t slot = 0; slot < 3; ++slot) {
    const MemberHeader h = header_of(specs[slot], layout_v3);
    EXPECT_EQ(h.member_index, slot);
    EXPECT_EQ(h.member_count, 3);
    EXPECT_EQ(h.pool_id, first.pool_id);
    EXPECT_EQ(h.manifest, first.manifest);
    // Each header's own member_id and member_size must equal its slot's entry in the shared
    // manifest.
    EXPECT_EQ(h.member_id, first.manifest[slot].member_id);
    EXPECT_EQ(h.member_size, first.manifest[slot].size);
  }
  EXPECT_NE(first.manifest[0].member_id, first.manifest[1].member_id);

  // The members are passed out of order (2, 0, 1), and the open must still succeed.
  Pool pool = open_v3_raw({specs[2], specs[0], specs[1]});
  // Each member yields its manifest size less 128 MiB: 256 - 128 = 128 for the standard members
  // and 257 - 128 = 129 for the longer one.
  EXPECT_EQ(pool.capacity_bytes(), 128 * kMiB + 129 * kMiB + 128 * kMiB);
  expect_file_survives(std::move(pool), [&] { return open_v3_raw(specs); });
}

struct V3BlankCase {
  uint64_t offset;  // of a nonzero byte in the last member
  bool refused;
};

class RawPoolV3BlankTest : public RawPoolTest, public ::testing::WithParamInterface<V3BlankCase> {};

TEST_P(RawPoolV3BlankTest, RefusesDataInTheFirstHundredTwentyEightMib) {
  add_disk(0);
  add_disk(1);
  add_disk(2);
  // The byte goes into the third member, at offsets on both sides of the 128 MiB boundary.
  // 134217727 is the last byte inside it and 134217728 is the first byte past it.
  poke(node(2), GetParam().offset);
  const std::vector<RawMemberSpec> specs = {spec(0), spec(1), spec(2)};
  if (!GetParam().refused) {
    format_v3_raw(specs);
    EXPECT_NO_THROW(open_v3_raw(specs));
    return;
  }
  expect_error([&] { format_v3_raw(specs); },
               "raw member metadata region contains data; refusing to overwrite it", kRefused);
  partitions.pop_back();  // the one holding the byte
  // Only the two partitions left in the list are checked, since the third one holds the poked
  // byte.
  expect_untouched_and_free();
}

INSTANTIATE_TEST_SUITE_P(Places, RawPoolV3BlankTest,
                         ::testing::Values(V3BlankCase{0, true}, V3BlankCase{134217727, true},
                                           V3BlankCase{134217728, false}));

// A v3 set that is refused is refused the same way by the format and the open, before any
// member is written or its header read, and every volume opened for the checks is free again.
struct V3RefusalCase {
  const char* name;
  // Builds the fixture's disks through the test it receives and returns the member specs to try.
  std::function<std::vector<RawMemberSpec>(RawPoolTest&)> set_up;
  const char* message;
};

class RawPoolV3RefusalTest : public RawPoolTest,
                             public ::testing::WithParamInterface<V3RefusalCase> {};

TEST_P(RawPoolV3RefusalTest, RefusesTheSetBeforeAnyWrite) {
  const std::vector<RawMemberSpec> specs = GetParam().set_up(*this);
  expect_error([&] { format_v3_raw(specs); }, GetParam().message, kRefused);
  expect_untouched_and_free();
  expect_error([&] { open_v3_raw(specs); }, GetParam().message, kRefused);
  expect_untouched_and_free();
}

// Adds disks 0 and 1 with their default layout and returns one spec for each.
std::vector<RawMemberSpec> two_disks(RawPoolTest& t) {
  t.add_disk(0);
  t.add_disk(1);
  return {t.spec(0), t.spec(1)};
}

const V3RefusalCase kV3Refusals[] = {
    {"OneMember",
     [](RawPoolTest& t) {
       t.add_disk(0);
       return std::vector<RawMemberSpec>{t.spec(0)};
     },
     "v3 requires 2 to 16 members"},
    {"SeventeenMembers",
     [](RawPoolTest& t) { return std::vector<RawMemberSpec>(17, two_disks(t)[0]); },
     "v3 requires 2 to 16 members"},
    {"NoPartitionGuid",
     [](RawPoolTest& t) {
       auto specs = two_disks(t);
       specs[1].partition_guid.clear();
       return specs;
     },
     "v3 requires each expected partition GUID"},
    {"SmallMember",
     [](RawPoolTest& t) {
       t.add_disk(0);
       t.add_disk(1, {{kMiB, kMemberPartition - 4096}});
       return std::vector<RawMemberSpec>{t.spec(0), t.spec(1)};
     },
     "v3 raw member has invalid geometry"},
    {"Overlap",
     [](RawPoolTest& t) {
       t.add_disk(1);
       // The second partition starts at kMemberPartition, below the first one's end at kMiB +
       // kMemberPartition, so the two share one MiB.
       t.add_disk(0, {{kMiB, kMemberPartition}, {kMemberPartition, kMemberPartition}});
       return std::vector<RawMemberSpec>{t.spec(1), t.spec(0, 1), t.spec(0, 2)};
     },
     "v3 raw member partitions overlap"},
    {"WrongPartition",
     [](RawPoolTest& t) {
       auto specs = two_disks(t);
       // Expects guid_text(99), which differs from the partition GUID that disk 1's partition
       // carries.
       specs[1].partition_guid = RawPoolTest::guid_text(99);
       return specs;
     },
     "raw member GPT partition GUID differs from the expected partition"},
};

INSTANTIATE_TEST_SUITE_P(Sets, RawPoolV3RefusalTest, ::testing::ValuesIn(kV3Refusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korven::test
