#include "windows/raw_pool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/pool_member.h"
#include "tests/support/engine/expect_error.h"
#include "tests/windows/raw_machine.h"

namespace korven::test {
namespace {

constexpr ErrorCode kRefused = ErrorCode::invalid_argument;
// A partition whose usable length (without the 16 MiB tail guard) is the smallest member.
constexpr uint64_t kMemberPartition = 272 * kMiB;

// Member disks sdb (disk 0), sdc (disk 1) and sdd (disk 2); disk d has GUID test_guid(10 d + 1)
// and its partition i (from 1) the GUID test_guid(10 d + 1 + i), so partition sdc2 is seed 13.
class RawPoolTest : public RawMachine {
 protected:
  static constexpr const char* kDisks[] = {"sdb", "sdc", "sdd"};

  // Adds member disk `d` with partitions of these (offset, length) places, in slot order.
  void add_disk(uint32_t d, const std::vector<std::pair<uint64_t, uint64_t>>& places) {
    GptDisk gpt;
    gpt.disk_guid = test_guid(10 * d + 1);
    gpt.size_bytes = 2048 * kMiB;
    for (size_t i = 0; i < places.size(); ++i) {
      gpt.slots.push_back(basic_data(partition_seed(d, i + 1), places[i].first, places[i].second));
    }
    machine.add_gpt_disk(kDisks[d], 8, 16 * (d + 1), gpt);
    machine.add_gpt_partitions(kDisks[d], 8, 16 * (d + 1), gpt);
  }
  // Adds disk `d` with one member partition at 1 MiB.
  void add_disk(uint32_t d) { add_disk(d, {{kMiB, kMemberPartition}}); }

  static uint32_t partition_seed(uint32_t d, size_t i) {
    return 10 * d + 1 + static_cast<uint32_t>(i);
  }
  static RawMemberSpec spec(uint32_t d, size_t i = 1) {
    return {volume_path(partition_seed(d, i)), guid_text(10 * d + 1),
            guid_text(partition_seed(d, i))};
  }
  std::string node(uint32_t d, size_t i = 1) const {
    return machine.node(kDisks[d] + std::to_string(i));
  }

  void poke(const std::string& node_path, uint64_t offset) {
    std::fstream f(node_path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(1);
  }
  // Whether the header copies and the first journal block of a partition were never written.
  static bool untouched(const std::string& node_path) {
    std::ifstream in(node_path, std::ios::binary);
    std::vector<char> bytes(12288);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (char b : bytes) {
      if (b != 0) return false;
    }
    return true;
  }

  static MemberHeader header_of(const RawMemberSpec& s, const FormatLayout& layout) {
    PoolMember member(std::make_unique<RawVolume>(s.volume_path, s.disk_guid, s.partition_guid),
                      false);
    member.read_header(layout);
    return member.header;
  }

  // Writes a file into the pool, closes it, reopens it through `reopen` and reads the file
  // back.
  static void expect_file_survives(Pool pool, const std::function<Pool()>& reopen) {
    const std::vector<uint8_t> data(10000, 0x5A);
    pool.create_file("kept");
    pool.write_file("kept", 0, data);
    { const Pool closed = std::move(pool); }
    pool = reopen();
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(pool.read_file("kept", 0, back), data.size());
    EXPECT_EQ(back, data);
  }
};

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
  poke(node(c.disk), c.offset);
  if (!c.refused) {
    format_v2_raw(spec(0), spec(1));
    EXPECT_NO_THROW(open_v2_raw(spec(0), spec(1)));
    return;
  }
  expect_error([&] { format_v2_raw(spec(0), spec(1)); },
               "raw member starts with nonzero data; refusing to overwrite it", kRefused);
  EXPECT_TRUE(untouched(node(1 - c.disk)));
  // Both volumes were given up again.
  EXPECT_NO_THROW(RawVolume(spec(0).volume_path, spec(0).disk_guid, u""));
  EXPECT_NO_THROW(RawVolume(spec(1).volume_path, spec(1).disk_guid, u""));
}

INSTANTIATE_TEST_SUITE_P(Places, RawPoolV2BlankTest,
                         ::testing::Values(BlankCase{0, 0, true}, BlankCase{1, 8191, true},
                                           BlankCase{0, 8192, false}));

TEST_F(RawPoolTest, V2FormatRefusesAMemberBelowTwoHundredFiftySixMib) {
  add_disk(0, {{kMiB, kMemberPartition - 4096}});
  add_disk(1);
  expect_error([&] { format_v2_raw(spec(0), spec(1)); }, "raw member size is unsupported",
               kRefused);
  EXPECT_TRUE(untouched(node(1)));
}

}  // namespace
}  // namespace korven::test
