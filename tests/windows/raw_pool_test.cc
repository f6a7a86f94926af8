/*
 * Tests formatting and opening of a two-member v2 raw pool on fixture disks. After format_v2_raw,
 * each member's header is read back through header_of with layout_v2 and the headers are compared
 * with each other. The opened pool is checked to keep its volumes locked. A refused format is
 * checked to leave the other disk unwritten and both volumes free to open again.
 */
#include "windows/raw_pool.h"

#include <gtest/gtest.h>

#include "tests/windows/raw_pool_fixture.h"

namespace korven::test {
namespace {

TEST_F(RawPoolTest, FormatsAV2PoolOnTwoDisksAndOpensItInEitherOrder) {
  add_disk(0);
  add_disk(1);
  RawMemberSpec a = spec(0), b = spec(1);
  a.partition_guid = guid_text(99);  // v2 does not use the partition GUIDs
  b.partition_guid.clear();
  format_v2_raw(a, b);

  const MemberHeader ha = header_of(spec(0), layout_v2), hb = header_of(spec(1), layout_v2);
  EXPECT_EQ(ha.member_index, 0);
  EXPECT_EQ(hb.member_index, 1);
  EXPECT_EQ(ha.pool_id, hb.pool_id);
  EXPECT_NE(ha.member_id, hb.member_id);
  EXPECT_EQ(ha.member_size, 256 * kMiB);
  EXPECT_TRUE(ha.manifest.empty());

  Pool pool = open_v2_raw(b, a);
  // The pool holds its volumes locked while it lives.
  expect_error([&] { RawVolume(volume_path(partition_seed(0, 1)), guid_text(1), u""); },
               "cannot exclusively lock raw member volume (Windows error 5)", ErrorCode::io);
  // The pool was opened as b, a and is reopened here as a, b, so the members open in either order.
  expect_file_survives(std::move(pool), [&] { return open_v2_raw(a, b); });
}

struct BlankCase {
  uint32_t disk;    // the member disk holding the nonzero byte
  uint64_t offset;  // where in its partition
  bool refused;
};

class RawPoolV2BlankTest : public RawPoolTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(RawPoolV2BlankTest, RefusesDataOnlyInTheFirstEightKib) {
  const BlankCase c = GetParam();
  add_disk(0);
  add_disk(1);
  // poke puts a nonzero byte at c.offset in disk c.disk's partition. Offsets 0 and 8191 fall
  // inside the first 8192 bytes and refuse the format, while 8192 is just past them and is
  // accepted.
  poke(node(c.disk), c.offset);
  if (!c.refused) {
    format_v2_raw(spec(0), spec(1));
    EXPECT_NO_THROW(open_v2_raw(spec(0), spec(1)));
    return;
  }
  expect_error([&] { format_v2_raw(spec(0), spec(1)); },
               "raw member starts with nonzero data; refusing to overwrite it", kRefused);
  // 1 - c.disk names the other member, which the refused format must leave as it was.
  EXPECT_TRUE(untouched(node(1 - c.disk)));
  // Both volumes were given up again.
  EXPECT_NO_THROW(RawVolume(spec(0).volume_path, spec(0).disk_guid, u""));
  EXPECT_NO_THROW(RawVolume(spec(1).volume_path, spec(1).disk_guid, u""));
}

INSTANTIATE_TEST_SUITE_P(Places, RawPoolV2BlankTest,
                         ::testing::Values(BlankCase{0, 0, true}, BlankCase{1, 8191, true},
                                           BlankCase{0, 8192, false}));

TEST_F(RawPoolTest, V2FormatRefusesAMemberBelowTwoHundredFiftySixMib) {
  // Disk 0's partition starts at 1 MiB and is 4096 bytes shorter than kMemberPartition, which puts
  // this member below the v2 minimum.
  add_disk(0, {{kMiB, kMemberPartition - 4096}});
  add_disk(1);
  expect_error([&] { format_v2_raw(spec(0), spec(1)); }, "raw member size is unsupported",
               kRefused);
  EXPECT_TRUE(untouched(node(1)));
}

}  // namespace
}  // namespace korven::test
