// Pool-level reports over memory pools: scrubbing v5 and v6 data against its checksums, the
// incomplete-commit flag, capacity and free bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/space/data_checksum.h"
#include "engine/state/pool.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/gcc_false_positive.h"

namespace korven {
namespace {

using test::DeviceCall;
using test::expect_error;

// Block size in bytes; the tests count data, reads and damage in whole blocks of this size.
constexpr uint64_t kBlock = 4096;
// Physical offset on the member where the first file data lands in the v6 pools these tests build;
// the expected damage offsets are counted from it.
constexpr uint64_t kData = 0x10000000;
// Member size handed to the v6 layout helpers when they locate checksum pages and the checksum
// area.
constexpr uint64_t k384 = 384 * kMiB;

// Builds deterministic bytes from a seed, so each write is repeatable and files written with
// different seeds hold different data.
std::vector<uint8_t> bytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> out(length);
  std::mt19937 rng(seed);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// XOR with a nonzero constant always changes the byte. The damage therefore always differs from
// what the checksum covers, and flipping the same byte twice would restore it.
void flip_byte(test::MemoryDisk& disk, uint64_t offset) {
  uint8_t byte = disk.peek(offset, 1)[0];
  byte ^= 0x5A;
  disk.poke(offset, &byte, 1);
}

// Runs the scrub twice, once with a callback and once without. It checks that the returned count
// matches the reports and that both runs agree. Tests that count device calls after this see the
// reads of both runs.
std::vector<ScrubDamage> scrub_damage(const Pool& pool, uint64_t* count = nullptr) {
  std::vector<ScrubDamage> found;
  const uint64_t n = pool.scrub([&](const ScrubDamage& d) { found.push_back(d); });
  if (count != nullptr) *count = n;
  EXPECT_EQ(n, found.size());
  // Without a callback the count is the same.
  EXPECT_EQ(pool.scrub(), n);
  return found;
}

TEST(Scrub, OnlyV5AndV6PoolsAreScrubbed) {
  for (const FormatLayout* layout : {&layout_v1, &layout_v2, &layout_v3, &layout_v4}) {
    auto p =
        test::make_formatted_pool({.layout = layout, .member_count = 2, .member_size = 512 * kMiB});
    // Layouts v1 to v4 are rejected as an invalid argument before anything is read.
    expect_error([&] { p.pool->scrub(); }, "scrub requires a v5 or v6 pool",
                 ErrorCode::invalid_argument);
  }
}

TEST(Scrub, ADivergedPoolReportsItsIncompleteCommitAndRefusesTheScrub) {
  auto p = test::make_formatted_pool({.layout = &layout_v6, .member_count = 2});
  EXPECT_FALSE(p.pool->has_incomplete_final_commit());
  // Setting the flag straight on the state stands for members that disagree about the last journal
  // commit. The scrub refuses such a pool as corrupt.
  p.s().journal_diverged = true;
  EXPECT_TRUE(p.pool->has_incomplete_final_commit());
  expect_error([&] { p.pool->scrub(); }, "members have an incomplete final journal commit",
               ErrorCode::corrupt);
}

TEST(Scrub, AnEmptyPoolScrubsCleanWithoutCallingBack) {
  for (const FormatLayout* layout : {&layout_v5, &layout_v6}) {
    auto p = test::make_formatted_pool({.layout = layout, .member_count = 2});
    p.pool->create_file("empty");
    if (layout == &layout_v6) p.pool->create_directory("dir");
    bool called = false;
    // A file with no bytes has no blocks to check, so the count is zero and the callback never
    // runs.
    EXPECT_EQ(p.pool->scrub([&](const ScrubDamage&) { called = true; }), 0u);
    EXPECT_FALSE(called);
  }
}

TEST(Scrub, ReportsEachBadBlockWithItsFileAndBothOffsetsReadingAtMostOneMiBAtATime) {
  for (const FormatLayout* layout : {&layout_v5, &layout_v6}) {
    SCOPED_TRACE("v" + std::to_string(layout->version));
    auto p = test::make_formatted_pool({.layout = layout, .member_count = 1});
    Pool& pool = *p.pool;
    pool.create_file("a");
    pool.create_file("big");
    // 5000 bytes take one full block of 4096 and a second block holding only 904 bytes.
    ASSERT_EQ(pool.write_file("a", 0, bytes(5000, 1)), 5000u);  // two blocks, the last partial
    ASSERT_EQ(pool.write_file("big", 0, bytes(300 * kBlock, 2)), 300 * kBlock);
    const Extent a = p.s().files.at("a").extent_map.at(0);
    const Extent big = p.s().files.at("big").extent_map.at(0);
    ASSERT_EQ(big.length, 300 * kBlock);  // one extent of 300 blocks
    EXPECT_EQ(scrub_damage(pool), std::vector<ScrubDamage>{});

    test::MemoryDisk& disk = *p.disks[0];
    // Offset 6000 lies in the second block (4096..8191) but past the file's end at 5000. The
    // damage is still reported, so the whole block is covered, and the report names logical offset
    // kBlock.
    flip_byte(disk, a.physical_offset + 6000);  // behind the file's end, inside its last block
    // Byte 17 of block 260 of the 300-block extent. It is reported at that block's start, 260 *
    // kBlock.
    flip_byte(disk, big.physical_offset + 260 * kBlock + 17);
    // Drops the writes and reads made so far, so only the scrubs' device calls are inspected
    // below.
    disk.clear_calls();
    uint64_t count = 0;
    const std::vector<ScrubDamage> found = scrub_damage(pool, &count);
    EXPECT_EQ(count, 2u);
    // The reports name the block's start both within the file and on the member, not the damaged
    // byte's offset.
    EXPECT_EQ(found, (std::vector<ScrubDamage>{
                         {"a", 0, kBlock, a.physical_offset + kBlock},
                         {"big", 0, 260 * kBlock, big.physical_offset + 260 * kBlock}}));

    // The 300 blocks are read as 256 and 44, never more than 1 MiB at once.
    std::vector<uint64_t> data_reads;
    for (const DeviceCall& call : disk.calls()) {
      // Every device call, not only data reads, must stay within 1 MiB, which is 256 blocks. So
      // 300 blocks split into 256 + 44.
      EXPECT_LE(call.length, kMiB);
      if (call.kind == DeviceCall::Kind::read && call.offset >= big.physical_offset &&
          call.offset < big.physical_offset + big.length) {
        data_reads.push_back(call.length);
      }
    }
    EXPECT_EQ(data_reads, (std::vector<uint64_t>{256 * kBlock, 44 * kBlock, 256 * kBlock,
                                                 44 * kBlock}));  // two scrubs
  }
}

TEST(Scrub, AV6GroupWhoseActivePageIsDamagedReportsEveryBlockOfIt) {
  auto p = test::make_formatted_pool({.layout = &layout_v6, .member_count = 1});
  p.pool->create_file("f");
  ASSERT_EQ(p.pool->write_file("f", 0, bytes(3 * kBlock, 3)), 3 * kBlock);
  const ChecksumRoot root = p.s().checksum_roots[0].at(0);
  // Damages a byte inside group 0's active checksum page. The data is untouched, yet every block
  // the page covers now fails its check.
  flip_byte(*p.disks[0], v6_checksum_page_offset(k384, 0, root.page) + 8);
  const std::vector<ScrubDamage> found = scrub_damage(*p.pool);
  ASSERT_EQ(found.size(), 3u);
  // The third report sits two blocks past kData, so the file starts at the data area's start.
  EXPECT_EQ(found[2], (ScrubDamage{"f", 0, 2 * kBlock, kData + 2 * kBlock}));
}

// A read keeps the group's checksum page; damage done to that page on the member afterwards,
// from outside the engine, must still be found by a scrub of the same open pool.
TEST(Scrub, FindsAPageDamagedAfterAReadKeptIt) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    auto p = test::make_formatted_pool({.member_count = 1, .encrypted = encrypted});
    Pool& pool = *p.pool;
    pool.create_file("f");
    const std::vector<uint8_t> data = bytes(32 * kBlock, 5);
    ASSERT_EQ(pool.write_file("f", 0, data), data.size());
    std::vector<uint8_t> back(data.size());
    // This read loads the group's checksum page before the damage below is done on the member.
    ASSERT_EQ(pool.read_file("f", 0, back), back.size());
    ASSERT_EQ(back, data);

    const ChecksumRoot root = p.s().checksum_roots[0].at(0);
    flip_byte(*p.disks[0], v6_checksum_page_offset(k384, 0, root.page) + 100);
    const std::vector<ScrubDamage> found = scrub_damage(pool);
    // All 32 blocks are reported, so the scrub checks against the page as it now stands on the
    // member, not the page the read kept.
    ASSERT_EQ(found.size(), 32u);
    for (uint64_t k = 0; k < 32; ++k) {
      EXPECT_EQ(found[k], (ScrubDamage{"f", 0, k * kBlock, kData + k * kBlock}));
    }
  }
}

// Small files side by side share their group's checksum page: the scrub reads each group's page
// once, yet checks every block against it and reports every bad one.
TEST(Scrub, ReadsEachGroupsPageOnceAndStillReportsEveryDamagedBlockOfIt) {
  auto p = test::make_formatted_pool({.layout = &layout_v6, .member_count = 1});
  Pool& pool = *p.pool;
  // Eight one-block files fill the first eight blocks of the data area, which the later
  // expectation at kData + 8 * kBlock depends on.
  const std::vector<std::string> small = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
  for (size_t i = 0; i < small.size(); ++i) {
    pool.create_file(small[i]);
    ASSERT_EQ(pool.write_file(small[i], 0, bytes(kBlock, static_cast<uint32_t>(10 + i))), kBlock);
  }
  // Behind the small files, from block 8 to block 607: it crosses into group 1.
  pool.create_file("t");
  ASSERT_EQ(pool.write_file("t", 0, bytes(600 * kBlock, 30)), 600 * kBlock);
  const Extent t = p.s().files.at("t").extent_map.at(0);
  ASSERT_EQ(t.physical_offset, kData + 8 * kBlock);
  ASSERT_EQ(t.length, 600 * kBlock);

  test::MemoryDisk& disk = *p.disks[0];
  std::vector<ScrubDamage> expected;
  for (const size_t i : {size_t{0}, size_t{3}, size_t{7}}) {
    const Extent e = p.s().files.at(small[i]).extent_map.at(0);
    flip_byte(disk, e.physical_offset + 100);
    expected.push_back({small[i], 0, 0, e.physical_offset});
  }
  for (const uint64_t k : {uint64_t{0}, uint64_t{503}, uint64_t{504}, uint64_t{599}}) {
    // Offset 4095 is the last byte of each chosen block, so damage at a block's very end is caught
    // too.
    flip_byte(disk, t.physical_offset + k * kBlock + 4095);
    expected.push_back({"t", 0, k * kBlock, t.physical_offset + k * kBlock});
  }
  // Reports are expected ordered by path, then by logical offset: s0, s3, s7, then t's blocks in
  // rising order.
  std::sort(expected.begin(), expected.end(), [](const ScrubDamage& a, const ScrubDamage& b) {
    return a.path != b.path ? a.path < b.path : a.logical_offset < b.logical_offset;
  });

  disk.clear_calls();
  uint64_t count = 0;
  EXPECT_EQ(pool.scrub([&](const ScrubDamage& d) {
    // A failed ASSERT only leaves the lambda. It keeps the index below within the expected list.
    ASSERT_LT(count, expected.size());
    EXPECT_EQ(d, expected[count]);
    ++count;
  }),
            expected.size());
  EXPECT_EQ(count, expected.size());

  // Reads at or past this offset hit checksum pages; reads below it are data.
  const uint64_t area = checksum_area_start(6, k384);
  uint64_t page_reads = 0;
  uint64_t data_bytes = 0;
  for (const DeviceCall& call : disk.calls()) {
    if (call.kind != DeviceCall::Kind::read) continue;
    if (call.offset >= area) {
      ++page_reads;
    } else {
      data_bytes += call.length;
    }
  }
  // Seven damaged blocks over two groups still cost one page read per group.
  EXPECT_EQ(page_reads, 2u);  // groups 0 and 1, once each
  // Data bytes equal 608 blocks (8 small + 600), so each data block is read exactly once.
  EXPECT_EQ(data_bytes, (small.size() + 600) * kBlock);
}

TEST(Scrub, AnErrorOfTheCallbackEndsTheScrub) {
  auto p = test::make_formatted_pool({.layout = &layout_v5, .member_count = 2});
  p.pool->create_file("f");
  p.pool->write_file("f", 0, bytes(2 * kBlock, 4));
  const Extent e = p.s().files.at("f").extent_map.at(0);
  flip_byte(*p.disks[e.member], e.physical_offset);
  // Both blocks of the file are damaged, so without the throw the scrub would report twice.
  flip_byte(*p.disks[e.member], e.physical_offset + kBlock);
  int calls = 0;
  // The throw leaves the scrub at the first report and propagates to the caller. The second
  // damaged block is never reported.
  EXPECT_THROW(p.pool->scrub([&](const ScrubDamage&) {
    ++calls;
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
}

TEST(Capacity, IsTheSumOfTheDataAreasAndAFreshPoolIsAllFree) {
  const struct {
    const FormatLayout* layout;
    size_t count;
    uint64_t size;
    uint64_t capacity;
  } cases[] = {
      {&layout_v1, 2, 8 * kMiB, 2 * 4 * kMiB},
      {&layout_v3, 3, 256 * kMiB, 3 * 128 * kMiB},
      {&layout_v4, 2, 512 * kMiB, 2 * 256 * kMiB},
      {&layout_v5, 1, k384, 133955584},  // 32704 blocks beside an 8-byte-per-block table
      {&layout_v6, 1, k384, 133693440},  // 32640 blocks beside 64 groups of two pages
      {&layout_v6, 2, k384, 2 * 133693440},
  };
  for (const auto& c : cases) {
    // Wraps SCOPED_TRACE to keep GCC's -Wrestrict false positive from failing the build.
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict", SCOPED_TRACE("v" + std::to_string(c.layout->version)));
    auto p = test::make_formatted_pool(
        {.layout = c.layout, .member_count = c.count, .member_size = c.size});
    EXPECT_EQ(p.pool->capacity_bytes(), c.capacity);
    // Nothing is allocated in a freshly formatted pool, so free bytes equal capacity.
    EXPECT_EQ(p.pool->free_bytes(), c.capacity);
  }
}

TEST(FreeBytes, CountTheTailsAndFreeRangesButNotSpaceAV6CheckpointStillPins) {
  for (const FormatLayout* layout : {&layout_v5, &layout_v6}) {
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict", SCOPED_TRACE("v" + std::to_string(layout->version)));
    auto p = test::make_formatted_pool({.layout = layout, .member_count = 2});
    Pool& pool = *p.pool;
    const uint64_t capacity = pool.capacity_bytes();
    pool.create_file("f");
    pool.write_file("f", 0, bytes(5000, 5));
    // 5000 bytes occupy two whole blocks, so free space drops by 8192.
    EXPECT_EQ(pool.free_bytes(), capacity - 2 * kBlock);
    // In v6, a checkpoint taken while the file exists keeps its blocks pinned after the file is
    // removed.
    if (layout == &layout_v6) p.s().take_checkpoint();  // pins the file's run
    pool.remove("f");
    if (layout == &layout_v6) {
      // After the remove, v6 still counts the two pinned blocks as used.
      EXPECT_EQ(pool.free_bytes(), capacity - 2 * kBlock);
      // A later checkpoint no longer references the run and releases it.
      p.s().take_checkpoint();
    }
    // v5 has no pinning: removing the file returns its blocks to free space at once.
    EXPECT_EQ(pool.free_bytes(), capacity);
  }
}

}  // namespace
}  // namespace korven
