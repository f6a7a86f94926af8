// Copy-on-write writes of v4 to v6 pools: chunking, block widening, fresh placement, the
// space retries and short counts, failures that leave the pool read-only, and the torn
// checksum-page hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/le.h"
#include "engine/error.h"
#include "engine/journal/journal_scan.h"
#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"
#include "engine/space/data_checksum.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"

namespace korven {
namespace {

using test::expect_error;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kData = 0x10000000;
constexpr uint64_t kMemberSize = 384 * kMiB;

std::vector<uint8_t> bytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> out(length);
  std::mt19937 rng(seed);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> read_all(Pool& pool, const std::string& path) {
  std::vector<uint8_t> out(64 * kMiB);
  out.resize(pool.read_file(path, 0, out));
  return out;
}

// Leaves `blocks` blocks of tail room on every member, the rest of each data area used by the
// file "filler", so that a checkpoint's free-space rebuild finds no gaps below the tails.
void limit_tail_room(test::FormattedPool& p, uint64_t blocks) {
  PoolState& state = p.s();
  p.pool->create_file("filler");
  FileEntry& filler = state.files.at("filler");
  const uint64_t used = data_area_end(state.layout.version, kMemberSize) - blocks * kBlock - kData;
  for (size_t m = 0; m < state.members.size(); ++m) {
    if (used > 0) {
      filler.extent_map[m * used] = {m * used, kData, static_cast<uint32_t>(used),
                                     static_cast<uint8_t>(m)};
    }
    state.data_tails[m] = kData + used;
  }
  filler.metadata.size = state.members.size() * used;
}

// The (file offset, total length) of every write record in journal half 0 of member 0.
// Requires: no checkpoint was taken, so the half starts with sequence 1.
std::vector<std::pair<uint64_t, uint32_t>> write_records(PoolState& state) {
  MemberJournalScan scan =
      scan_member_journal(*state.members[0], state.layout, 0x2000, 0x2000000, 1);
  std::vector<std::pair<uint64_t, uint32_t>> out;
  for (const JournalRecord& r : scan.records) {
    if (r.payload[0] != 2) continue;
    const size_t at = 1 + 2 + get_u16(r.payload.data(), 1);
    out.emplace_back(get_u64(r.payload.data(), at), get_u32(r.payload.data(), at + 8));
  }
  return out;
}

TEST(CopyOnWrite, TenMiBBecomeThreeRecords) {
  auto p = test::make_formatted_pool({.layout = &layout_v4, .member_count = 2});
  p.pool->create_file("f");
  const auto data = bytes(10 * kMiB, 1);
  EXPECT_EQ(p.pool->write_file("f", 0, data), data.size());
  EXPECT_EQ(write_records(p.s()), (std::vector<std::pair<uint64_t, uint32_t>>{
                                      {0, 0x400000}, {0x400000, 0x400000}, {0x800000, 0x200000}}));
  EXPECT_EQ(read_all(*p.pool, "f"), data);
}

TEST(CopyOnWrite, OneByteInsideABlockRewritesTheWholeBlockElsewhere) {
  for (const FormatLayout* layout : {&layout_v4, &layout_v5, &layout_v6}) {
    SCOPED_TRACE(layout->version);
    auto p = test::make_formatted_pool({.layout = layout});
    p.pool->create_file("f");
    auto data = bytes(3 * kBlock, 2);
    p.pool->write_file("f", 0, data);
    const Extent before = p.s().files.at("f").extent_map.at(0);
    const std::vector<uint8_t> one{0x5A};
    EXPECT_EQ(p.pool->write_file("f", kBlock + 100, one), 1u);
    data[kBlock + 100] = 0x5A;
    EXPECT_EQ(read_all(*p.pool, "f"), data);
    EXPECT_EQ(p.s().files.at("f").metadata.size, 3 * kBlock);
    EXPECT_EQ(write_records(p.s()).back(), (std::pair<uint64_t, uint32_t>{kBlock, kBlock}));
    // The old block is free, the new one was never part of the file.
    const auto& map = p.s().files.at("f").extent_map;
    ASSERT_EQ(map.size(), 3u);
    EXPECT_NE(map.at(kBlock).physical_offset, before.physical_offset + kBlock);
    if (layout->version != 6) {
      EXPECT_EQ(p.s().free_space[0].by_offset,
                (std::map<uint64_t, uint64_t>{{before.physical_offset + kBlock, kBlock}}));
    }
  }
}

TEST(CopyOnWrite, AWritePastTheEndLeavesAHoleOfZeros) {
  auto p = test::make_formatted_pool({.layout = &layout_v6});
  p.pool->create_file("f");
  p.pool->write_file("f", 0, bytes(10, 3));
  p.pool->write_file("f", 3 * kBlock + 5, bytes(10, 4));
  EXPECT_EQ(p.s().files.at("f").metadata.size, 3 * kBlock + 15);
  std::vector<uint8_t> expected = bytes(10, 3);
  expected.resize(3 * kBlock + 5, 0);
  const auto tail = bytes(10, 4);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(read_all(*p.pool, "f"), expected);
}

TEST(CopyOnWrite, V6ReclaimsPinnedSpaceWithACheckpoint) {
  auto p = test::make_formatted_pool({.layout = &layout_v6});
  PoolState& s = p.s();
  limit_tail_room(p, 4);
  p.pool->create_file("a");
  p.pool->create_file("b");
  p.pool->write_file("a", 0, bytes(2 * kBlock, 5));
  p.pool->write_file("b", 0, bytes(2 * kBlock, 6));
  s.take_checkpoint();
  p.pool->remove("a");  // its blocks are still pinned by the checkpoint
  EXPECT_EQ(s.free_space[0].total, 0u);
  const uint64_t generation = s.checkpoint_generation;
  const auto again = bytes(2 * kBlock, 7);
  EXPECT_EQ(p.pool->write_file("b", 0, again), again.size());
  EXPECT_EQ(s.checkpoint_generation, generation + 1);
  EXPECT_EQ(read_all(*p.pool, "b"), again);
}

TEST(CopyOnWrite, HalvedChunksEndInAShortCountOnceSomethingWasCommitted) {
  auto p = test::make_formatted_pool({.layout = &layout_v6});
  limit_tail_room(p, 2);
  p.pool->create_file("f");
  const auto data = bytes(4 * kBlock, 8);
  EXPECT_EQ(p.pool->write_file("f", 0, data), 2 * kBlock);
  EXPECT_TRUE(p.s().writable);
  EXPECT_EQ(p.s().checkpoint_generation, 3u);  // one checkpoint for each chunk, then halving
  EXPECT_EQ(read_all(*p.pool, "f"), std::vector<uint8_t>(data.begin(), data.begin() + 2 * kBlock));
  // Nothing committed yet: the error itself.
  expect_error([&] { p.pool->write_file("f", 2 * kBlock, data); }, "pool is out of data space",
               ErrorCode::out_of_space);
  EXPECT_TRUE(p.s().writable);
}

TEST(CopyOnWrite, ASecondChunkWithoutSpaceReturnsTheFirstFourMiB) {
  auto p = test::make_formatted_pool({.layout = &layout_v4});
  limit_tail_room(p, 1024);
  p.pool->create_file("f");
  EXPECT_EQ(p.pool->write_file("f", 0, bytes(5 * kMiB, 9)), 0x400000u);
  EXPECT_EQ(p.s().files.at("f").metadata.size, 0x400000u);
}

TEST(CopyOnWrite, AFragmentedWriteIsSplitIntoSmallerRecords) {
  auto p = test::make_formatted_pool({.layout = &layout_v6});
  PoolState& s = p.s();
  limit_tail_room(p, 0);
  for (uint64_t i = 0; i < 70; ++i) s.free_space[0].add(kData + 2 * i * kBlock, kBlock);
  p.pool->create_file("f");
  const auto data = bytes(66 * kBlock, 10);
  EXPECT_EQ(p.pool->write_file("f", 0, data), data.size());
  EXPECT_EQ(read_all(*p.pool, "f"), data);
  EXPECT_EQ(write_records(s).size(), 2u);
}

TEST(CopyOnWrite, OldBlocksThatFailVerificationRefuseTheWrite) {
  auto p = test::make_formatted_pool({.layout = &layout_v5});
  p.pool->create_file("f");
  p.pool->write_file("f", 0, bytes(kBlock, 11));
  const uint64_t at = p.s().files.at("f").extent_map.at(0).physical_offset;
  const uint8_t poison = 0xFF;
  p.disks[0]->poke(at, &poison, 1);
  expect_error([&] { p.pool->write_file("f", 0, bytes(kBlock, 12)); },
               "v5 data checksum mismatch on member 0 at physical offset " + std::to_string(at),
               ErrorCode::corrupt);
  EXPECT_TRUE(p.s().writable);
}

TEST(CopyOnWrite, AFailedMemberWriteInAnyChunkLeavesThePoolReadOnly) {
  for (const FormatLayout* layout : {&layout_v5, &layout_v6}) {
    SCOPED_TRACE(layout->version);
    auto p = test::make_formatted_pool({.layout = layout});
    p.pool->create_file("f");
    test::FailingDevice& device = *p.devices[0];
    // The second chunk's data write fails; the first chunk stays committed. The first chunk
    // writes its data, its v5 table entries or its two v6 pages, and the record with its
    // terminator.
    const uint64_t first_chunk_writes = layout->version == 5 ? 1 + 1 + 2 : 1 + 2 + 2;
    device.set_plan({.fail_write_at = device.writes() + first_chunk_writes + 1});
    expect_error([&] { p.pool->write_file("f", 0, bytes(5 * kMiB, 13)); },
                 "member image write failed", ErrorCode::io);
    EXPECT_FALSE(p.s().writable);
    EXPECT_EQ(p.s().files.at("f").metadata.size, 0x400000u);
    device.set_plan({});
    expect_error([&] { p.pool->write_file("f", 0, bytes(10, 14)); },
                 "pool is read-only after a failed write", ErrorCode::read_only);
  }
}

TEST(CopyOnWrite, EncryptedV6RoundTripAndCheckpointPagesAreNeverOverwritten) {
  auto p = test::make_formatted_pool({.layout = &layout_v6, .encrypted = true});
  PoolState& s = p.s();
  p.pool->create_file("f");
  auto data = bytes(kBlock, 15);
  p.pool->write_file("f", 0, data);  // group 0 on page A
  s.take_checkpoint();               // the checkpoint selects page A
  const uint64_t generation = s.checkpoint_generation;
  p.pool->write_file("f", 0, data);  // page B
  EXPECT_EQ(s.checkpoint_generation, generation);
  p.pool->write_file("f", 0, data);  // page A again: a checkpoint comes first
  EXPECT_EQ(s.checkpoint_generation, generation + 1);
  EXPECT_EQ(s.checksum_roots[0].at(0).page, 0);
  EXPECT_EQ(read_all(*p.pool, "f"), data);
  // Stored encrypted: the plaintext is nowhere in the data area.
  const uint64_t at = s.files.at("f").extent_map.at(0).physical_offset;
  EXPECT_NE(p.disks[0]->peek(at, kBlock), data);
}

// Runs in a fresh process: the tear hook is read once per process, and it ends the process.
[[noreturn]] void tear_scenario() {
  setenv("KORVEN_TEST_V6_TEAR_CHECKSUM_PAGE", "1", 1);
  setenv("KORVEN_TEST_V4_TRACE_IO", "1", 1);
  auto p = test::make_formatted_pool({.layout = &layout_v6}, /*test_io_hooks=*/true);
  p.pool->create_file("f");
  p.pool->write_file("f", 0, bytes(kBlock, 16));
  std::exit(0);  // not reached
}

TEST(CopyOnWriteDeathTest, TheTearHookWritesHalfAPageAfterTheDataAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Events 1 to 3 commit the create record; then the data block, half of page A of group 0,
  // its flush, and no journal write.
  const std::string expected = "KORVEN_V4_IO 3 sync 0 0\nKORVEN_V4_IO 4 write " +
                               std::to_string(kData) + " 4096\nKORVEN_V4_IO 5 write " +
                               std::to_string(checksum_area_start(6, kMemberSize)) +
                               " 2048\nKORVEN_V4_IO 6 sync 0 0\n$";
  EXPECT_EXIT(tear_scenario(), testing::ExitedWithCode(87), expected);
}

// Runs in a fresh process: writes made before the variable holds exactly "1" do not hide it
// from later ones.
[[noreturn]] void late_tear_scenario() {
  unsetenv("KORVEN_TEST_V6_TEAR_CHECKSUM_PAGE");
  auto p = test::make_formatted_pool({.layout = &layout_v6});
  p.pool->create_file("f");
  p.pool->write_file("f", 0, bytes(kBlock, 17));
  setenv("KORVEN_TEST_V6_TEAR_CHECKSUM_PAGE", "10", 1);
  p.pool->write_file("f", 0, bytes(kBlock, 18));
  setenv("KORVEN_TEST_V6_TEAR_CHECKSUM_PAGE", "1", 1);
  p.pool->write_file("f", 0, bytes(kBlock, 19));
  std::exit(0);  // not reached
}

TEST(CopyOnWriteDeathTest, TheTearHookIsReadForEveryChunk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(late_tear_scenario(), testing::ExitedWithCode(87), "");
}

}  // namespace
}  // namespace korven
