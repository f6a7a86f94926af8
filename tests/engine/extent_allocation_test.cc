// Free-space maps, range releases with v6 pins, extent-map replacement and write allocation.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"
#include "engine/space/write_allocation.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"

namespace korven {
namespace {

using test::expect_error;

// One data block, the unit that the v4 to v6 allocation below works in.
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kData = 0x10000000;  // data offset of v4 to v6

// Returns the offset index as (start, length) pairs in its own iteration order, so a whole map can
// be compared with one EXPECT_EQ.
std::vector<std::pair<uint64_t, uint64_t>> ranges(const FreeSpaceMap& map) {
  return {map.by_offset.begin(), map.by_offset.end()};
}

// Checks the invariants every map must keep: the same ranges in both indexes, none touching
// or overlapping, and the total.
void expect_consistent(const FreeSpaceMap& map) {
  uint64_t sum = 0;
  uint64_t previous_end = 0;
  bool first = true;
  // by_length is keyed by (length, start), so each range must appear there with its two fields
  // swapped.
  for (const auto& [start, length] : map.by_offset) {
    EXPECT_TRUE(map.by_length.contains({length, start}));
    if (!first) {
      // Strictly greater: a range that starts exactly where the previous one ended is touching it,
      // and add should already have merged the two.
      EXPECT_GT(start, previous_end);
    }
    previous_end = start + length;
    first = false;
    sum += length;
  }
  // The contains check above and equal sizes together mean by_length holds no extra or stale
  // entries.
  EXPECT_EQ(map.by_length.size(), map.by_offset.size());
  EXPECT_EQ(map.total, sum);
}

TEST(FreeSpaceMap, AddMergesTouchingRangesOnBothSides) {
  FreeSpaceMap map;
  map.add(kData, kBlock);
  map.add(kData + 2 * kBlock, kBlock);
  EXPECT_EQ(map.total, 2 * kBlock);
  // The middle block touches the range before it and the range after it, so all three fold into
  // one run of 3 blocks at kData.
  map.add(kData + kBlock, kBlock);
  EXPECT_EQ(ranges(map), (std::vector<std::pair<uint64_t, uint64_t>>{{kData, 3 * kBlock}}));
  EXPECT_EQ(map.total, 3 * kBlock);
  expect_consistent(map);
  // A zero-length add stores no range and leaves the total as it was.
  map.add(kData + 10 * kBlock, 0);
  EXPECT_EQ(map.by_offset.size(), 1u);
  // Behind the last range: touching it merges, a gap keeps them apart.
  map.add(kData + 3 * kBlock, kBlock);
  // After the add above, the run is [kData, kData + 4 blocks), so this one-block range leaves a
  // one-block gap at block 4 and stays separate; the total is 4 + 1 = 5 blocks.
  map.add(kData + 5 * kBlock, kBlock);
  EXPECT_EQ(ranges(map), (std::vector<std::pair<uint64_t, uint64_t>>{
                             {kData, 4 * kBlock}, {kData + 5 * kBlock, kBlock}}));
  EXPECT_EQ(map.total, 5 * kBlock);
  expect_consistent(map);
}

TEST(FreeSpaceMap, OverlappingAddIsRefusedAndChangesNothing) {
  FreeSpaceMap map;
  const uint64_t x = kData + 4 * kBlock;
  map.add(x + kBlock, 2 * kBlock);
  // A copy taken so the loop can show that a refused add leaves both indexes and the total
  // unchanged.
  const FreeSpaceMap before = map;
  // Running into the next range, starting inside a range, and covering it whole.
  for (auto [start, length] :
       {std::pair{x, 2 * kBlock}, std::pair{x + 2 * kBlock, kBlock}, std::pair{x, 8 * kBlock}}) {
    // Named captures: lambdas may not capture structured bindings before clang 16.
    expect_error([&, start = start, length = length] { map.add(start, length); },
                 "overlapping free ranges", ErrorCode::corrupt);
    EXPECT_EQ(map, before);
  }
}

TEST(FreeSpaceMap, TakeSplitsOneRangeOrRefuses) {
  FreeSpaceMap map;
  map.add(kData, 3 * kBlock);
  // Taking the middle block of [kData, kData + 3 blocks) leaves a one-block head and a one-block
  // tail.
  EXPECT_TRUE(map.take(kData + kBlock, kBlock));
  EXPECT_EQ(ranges(map), (std::vector<std::pair<uint64_t, uint64_t>>{
                             {kData, kBlock}, {kData + 2 * kBlock, kBlock}}));
  EXPECT_EQ(map.total, 2 * kBlock);
  expect_consistent(map);

  const FreeSpaceMap before = map;
  EXPECT_FALSE(map.take(kData, 2 * kBlock));       // starts in a range, ends past it
  EXPECT_FALSE(map.take(kData + kBlock, kBlock));  // not free at all
  EXPECT_FALSE(map.take(kData - kBlock, kBlock));  // below every range
  EXPECT_EQ(map, before);
  // A zero-length take reports success; the next line shows that the range at kData is still
  // whole.
  EXPECT_TRUE(map.take(kData, 0));
  EXPECT_TRUE(map.take(kData, kBlock));
  EXPECT_TRUE(map.take(kData + 2 * kBlock, kBlock));
  // Taking the two remaining blocks exactly empties both indexes.
  EXPECT_TRUE(map.by_offset.empty() && map.by_length.empty());
  EXPECT_EQ(map.total, 0u);
}

TEST(ReleaseRange, V6KeepsPinnedPartsOutOfFreeSpaceAndV5DoesNot) {
  const uint64_t p = kData + 8 * kBlock;
  const uint64_t q = p + 2 * kBlock;
  for (const FormatLayout* layout : {&layout_v5, &layout_v6}) {
    SCOPED_TRACE(layout->version);
    auto pool = test::make_formatted_pool({.layout = layout});
    PoolState& state = pool.s();
    // The pin is a [start, end) pair on member 0 covering the two middle blocks of the run
    // released next; v5 gets no pin at all.
    if (layout->version == 6) state.pinned_ranges[0] = {{p, q}};
    // Releases [p - kBlock, q + kBlock): four blocks, with the pinned two in the middle, so v6
    // frees only the first and last block.
    state.release_range(0, p - kBlock, q - p + 2 * kBlock);
    if (layout->version == 6) {
      EXPECT_EQ(ranges(state.free_space[0]),
                (std::vector<std::pair<uint64_t, uint64_t>>{{p - kBlock, kBlock}, {q, kBlock}}));
    } else {
      EXPECT_EQ(ranges(state.free_space[0]),
                (std::vector<std::pair<uint64_t, uint64_t>>{{p - kBlock, q - p + 2 * kBlock}}));
    }
  }
}

TEST(ReleaseRange, V6RunCoveredByPinsFreesNothingAndGapsBetweenPinsAreFreed) {
  auto pool = test::make_formatted_pool({.layout = &layout_v6});
  PoolState& state = pool.s();
  state.pinned_ranges[0] = {{kData, kData + kBlock}, {kData + 2 * kBlock, kData + 4 * kBlock}};
  // Releases blocks 0 to 3; blocks 0, 2 and 3 are pinned, so only block 1 becomes free.
  state.release_range(0, kData, 4 * kBlock);
  EXPECT_EQ(ranges(state.free_space[0]),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kData + kBlock, kBlock}}));
  // This block lies wholly inside the second pin, so nothing is added and the total stays one
  // block.
  state.release_range(0, kData + 2 * kBlock, kBlock);
  EXPECT_EQ(state.free_space[0].total, kBlock);
}

TEST(ReplaceFileRange, MiddleBlockKeepsHeadAndTailAndFreesOnlyIt) {
  auto pool = test::make_formatted_pool({.layout = &layout_v5, .member_count = 2});
  PoolState& state = pool.s();
  FileEntry entry;
  const uint64_t p = kData + 16 * kBlock;
  // Extent fields in order: logical offset, physical offset, length and member, as the expected
  // pieces below show.
  entry.extent_map[0] = {0, p, 3 * kBlock, 0};
  const Extent fresh{kBlock, kData + 100 * kBlock, kBlock, 1};
  // Replaces logical [kBlock, 2 * kBlock): the old run is cut at both ends, and only its middle
  // physical block goes back to member 0.
  state.replace_file_range(entry, kBlock, 2 * kBlock, {fresh});

  std::vector<Extent> extents;
  for (const auto& [offset, extent] : entry.extent_map) extents.push_back(extent);
  EXPECT_EQ(extents, (std::vector<Extent>{
                         {0, p, kBlock, 0}, fresh, {2 * kBlock, p + 2 * kBlock, kBlock, 0}}));
  EXPECT_EQ(ranges(state.free_space[0]),
            (std::vector<std::pair<uint64_t, uint64_t>>{{p + kBlock, kBlock}}));
  // The new extent is on member 1, but only the replaced old data is released, so member 1 gets no
  // free range.
  EXPECT_TRUE(state.free_space[1].by_offset.empty());
}

TEST(ReplaceFileRange, ShortenedRunFreesItsWholeLastBlockAndNewRunsMerge) {
  auto pool = test::make_formatted_pool({.layout = &layout_v4});
  PoolState& state = pool.s();
  FileEntry entry;
  const uint64_t p = kData + 16 * kBlock;
  entry.extent_map[0] = {0, p, 5000, 0};  // a run shortened by a truncation: 2 blocks on disk
  // The replaced range [kBlock, 2 * kBlock) holds only 904 of the run's 5000 bytes, yet the run's
  // whole second block at p + kBlock is freed.
  state.replace_file_range(entry, kBlock, 2 * kBlock, {{kBlock, p + kBlock, kBlock, 0}});
  // The new run continues the head piece logically and physically, so they merge.
  ASSERT_EQ(entry.extent_map.size(), 1u);
  // The head piece and the new block continue each other, so they merge into one run of 2 blocks.
  EXPECT_EQ(entry.extent_map.at(0), (Extent{0, p, 2 * kBlock, 0}));
  EXPECT_EQ(ranges(state.free_space[0]),
            (std::vector<std::pair<uint64_t, uint64_t>>{{p + kBlock, kBlock}}));
}

TEST(ReplaceFileRange, NewExtentAtAnExistingOffsetIsRefused) {
  auto pool = test::make_formatted_pool({.layout = &layout_v4});
  FileEntry entry;
  entry.extent_map[0] = {0, kData, kBlock, 0};
  // Two new extents with the same logical offset: the second finds the first in place.
  const Extent fresh{0, kData + kBlock, kBlock, 0};
  expect_error(
      [&] {
        // The old extent over [0, kBlock) is removed, the first copy of fresh is inserted, and the
        // second copy then finds that offset taken.
        pool.s().replace_file_range(entry, 0, kBlock, {fresh, fresh});
      },
      "overlapping v4 write extent", ErrorCode::corrupt);
}

TEST(MergeExtentNeighbours, MergesOnEachSideOnlyWhenRunsContinueAndLengthsFit) {
  auto pool = test::make_formatted_pool({.layout = &layout_v4});
  FileEntry entry;
  entry.extent_map[0] = {0, kData, kBlock, 0};
  entry.extent_map[kBlock] = {kBlock, kData + kBlock, kBlock, 0};
  entry.extent_map[2 * kBlock] = {2 * kBlock, kData + 2 * kBlock, kBlock, 0};
  entry.extent_map[3 * kBlock] = {3 * kBlock, kData + 3 * kBlock, kBlock, 1};  // other member
  // Starting from the middle extent, the left and right neighbours on member 0 fold into one
  // three-block run, while the member 1 extent stays apart.
  pool.s().merge_extent_neighbours(entry, entry.extent_map.find(kBlock));
  ASSERT_EQ(entry.extent_map.size(), 2u);
  EXPECT_EQ(entry.extent_map.at(0), (Extent{0, kData, 3 * kBlock, 0}));
  // Passing end() is allowed: the test passes only if the call returns normally.
  pool.s().merge_extent_neighbours(entry, entry.extent_map.end());

  FileEntry big;
  big.extent_map[0] = {0, kData, 0xFFFFF000u, 0};
  big.extent_map[0xFFFFF000u] = {0xFFFFF000u, kData + 0xFFFFF000u, 2 * kBlock, 0};
  // The two runs continue each other, but 0xFFFFF000 + 8192 = 0x100001000 does not fit in 32 bits,
  // so they are not merged.
  pool.s().merge_extent_neighbours(big, big.extent_map.find(0xFFFFF000u));
  EXPECT_EQ(big.extent_map.size(), 2u);  // 32 bits would overflow
}

// A v4 to v6 state whose members have no tail room left, so only free ranges can be used.
void use_up_tails(PoolState& state) {
  for (size_t m = 0; m < state.members.size(); ++m) {
    // Setting each tail to the end of its data area leaves zero tail room on that member.
    state.data_tails[m] = data_area_end(state.layout.version, state.members[m]->header.member_size);
  }
}

TEST(AllocateWriteExtents, ContinuationGoesToTheTailOfTheLastRun) {
  auto pool = test::make_formatted_pool({.layout = &layout_v6, .member_count = 2});
  PoolState& state = pool.s();
  FileEntry entry;
  entry.extent_map[0] = {0, kData, kBlock, 1};
  // Member 1's tail is right after the file's only run, so a write at the end of the file can
  // extend that run physically.
  state.data_tails[1] = kData + kBlock;
  state.free_space[0].add(kData, 2 * kBlock);  // a perfect fit elsewhere loses
  // Offset kBlock is the end of the file, so the new blocks go to member 1's tail and not to the
  // exact two-block range on member 0.
  EXPECT_EQ(allocate_write_extents(state, entry, kBlock, 2 * kBlock),
            (std::vector<Extent>{{kBlock, kData + kBlock, 2 * kBlock, 1}}));
  // Not at the end of the file: best fit instead.
  EXPECT_EQ(allocate_write_extents(state, entry, 2 * kBlock, 2 * kBlock),
            (std::vector<Extent>{{2 * kBlock, kData, 2 * kBlock, 0}}));
  // A zero-length write gets no extents.
  EXPECT_TRUE(allocate_write_extents(state, entry, 0, 0).empty());
}

TEST(AllocateWriteExtents, BestFitPicksTheSmallestRangeThenTheLowerMember) {
  auto pool = test::make_formatted_pool({.layout = &layout_v5, .member_count = 2});
  PoolState& state = pool.s();
  const FileEntry empty;
  state.free_space[0].add(kData, 2 * kBlock);
  state.free_space[1].add(kData + 4 * kBlock, kBlock);
  // A one-block write fits both ranges; member 1's one-block range is the smaller, so it wins over
  // member 0's two-block range.
  EXPECT_EQ(allocate_write_extents(state, empty, 0, kBlock),
            (std::vector<Extent>{{0, kData + 4 * kBlock, kBlock, 1}}));
  state.free_space[0] = {};
  state.free_space[0].add(kData + 8 * kBlock, kBlock);
  // Now both members offer a one-block range; on a tie, member 0 wins.
  EXPECT_EQ(allocate_write_extents(state, empty, 0, kBlock),
            (std::vector<Extent>{{0, kData + 8 * kBlock, kBlock, 0}}));
}

TEST(AllocateWriteExtents, MostTailRoomTakesAWriteNoSingleRangeHolds) {
  auto pool = test::make_formatted_pool({.layout = &layout_v4, .member_count = 2});
  PoolState& state = pool.s();
  state.data_tails[0] = kData + 64 * kBlock;
  state.data_tails[1] = kData + 32 * kBlock;  // more room
  state.free_space[0].add(kData, 2 * kBlock);
  state.free_space[0].add(kData + 4 * kBlock, 2 * kBlock);
  // No free range holds 4 blocks, so the write goes whole to the member whose tail has the most
  // room, member 1.
  EXPECT_EQ(allocate_write_extents(state, FileEntry{}, 0, 4 * kBlock),
            (std::vector<Extent>{{0, kData + 32 * kBlock, 4 * kBlock, 1}}));
}

TEST(AllocateWriteExtents, LargestPiecesFillAWriteWhenNothingHoldsItWhole) {
  auto pool = test::make_formatted_pool({.layout = &layout_v6, .member_count = 2});
  PoolState& state = pool.s();
  use_up_tails(state);
  state.data_tails[1] -= 2 * kBlock;  // two blocks of tail room on member 1
  // With member 0's two free ranges, the free pieces total 2 + 1 blocks plus member 1's 2 tail
  // blocks: exactly the 5 blocks asked for.
  state.free_space[0].add(kData, 2 * kBlock);
  state.free_space[0].add(kData + 4 * kBlock, kBlock);
  // Member 0's two-block range ties with member 1's tail: the lower member wins; then the tail.
  EXPECT_EQ(allocate_write_extents(state, FileEntry{}, 0, 5 * kBlock),
            (std::vector<Extent>{{0, kData, 2 * kBlock, 0},
                                 {2 * kBlock, state.data_tails[1], 2 * kBlock, 1},
                                 {4 * kBlock, kData + 4 * kBlock, kBlock, 0}}));
}

TEST(AllocateWriteExtents, TooManyPiecesAndNoSpaceAreRefused) {
  for (const FormatLayout* layout : {&layout_v4, &layout_v6}) {
    SCOPED_TRACE(layout->version);
    // The number of extents one write may be split into on each layout, as the two calls below
    // check from both sides.
    const uint64_t limit = layout->version == 6 ? 64 : 180;
    auto pool = test::make_formatted_pool({.layout = layout, .member_size = 512 * kMiB});
    PoolState& state = pool.s();
    use_up_tails(state);
    // Ranges start two blocks apart, so the limit + 1 one-block ranges never touch or merge.
    for (uint64_t i = 0; i <= limit; ++i) state.free_space[0].add(kData + 2 * i * kBlock, kBlock);
    EXPECT_EQ(
        allocate_write_extents(state, FileEntry{}, 0, static_cast<uint32_t>(limit * kBlock)).size(),
        limit);
    expect_error(
        [&] {
          // One block more would need limit + 1 pieces; it is refused as full even though that
          // much free space exists.
          allocate_write_extents(state, FileEntry{}, 0,
                                 static_cast<uint32_t>((limit + 1) * kBlock));
        },
        "v4 write is too fragmented for one record", ErrorCode::full);
    state.free_space[0] = {};
    // With no free ranges and no tail room left, even a one-block write is refused.
    expect_error([&] { allocate_write_extents(state, FileEntry{}, 0, kBlock); },
                 "pool is out of data space", ErrorCode::out_of_space);
  }
}

TEST(AllocateWriteExtents, UnalignedFreeRangeIsCorrupt) {
  auto pool = test::make_formatted_pool({.layout = &layout_v4});
  PoolState& state = pool.s();
  use_up_tails(state);
  // A range of 4196 bytes is not a whole number of blocks, and a 2-block write that can only be
  // served from it is refused as corruption.
  state.free_space[0].add(kData, kBlock + 100);
  expect_error([&] { allocate_write_extents(state, FileEntry{}, 0, 2 * kBlock); },
               "unaligned v4 free range", ErrorCode::corrupt);
}

}  // namespace
}  // namespace korven
