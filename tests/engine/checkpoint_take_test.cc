// Taking checkpoints: slots and halves alternating, the order of member I/O, what a failure
// leaves, the half-full test, and the v6 pin and free-space rebuilds.
#include <gtest/gtest.h>

#include "common/le.h"
#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"

namespace korven {
namespace {

using test::expect_error;

constexpr uint64_t kData = 0x10000000;
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kHalf0 = 0x2000;
constexpr uint64_t kHalf1 = 0x2002000;
constexpr uint64_t kSlot0 = 0x4002000;
constexpr uint64_t kSlot1 = 0xA001000;

// A block of 0xEE bytes is poked into a journal half before a checkpoint; reading back kZeroBlock
// there shows that the checkpoint zeroed the new half's first block.
const std::vector<uint8_t> kZeroBlock(kBlock, 0);
const std::vector<uint8_t> kJunkBlock(kBlock, 0xEE);

// A freshly formatted pool of `count` members whose slot 0 holds generation 1, as the format
// leaves it.
test::FormattedPool formatted(const FormatLayout& layout, size_t count) {
  // v4 members are 512 MiB and v5 and v6 members are 384 MiB. The half and slot offsets above are
  // the same for every layout: kHalf1 = kHalf0 + 0x2000000, and kSlot0 = kHalf1 + 0x2000000.
  test::FormattedPool p =
      test::make_formatted_pool({&layout, count, layout.version == 4 ? 512 * kMiB : 384 * kMiB});
  p.s().journal_position = kHalf0;
  // The record fields are generation 1, next sequence 1 and journal half 0. The payload is built
  // from the freshly formatted state.
  const CheckpointRecord first{1, 1, 0, build_checkpoint_payload(p.s())};
  for (auto& member : p.s().members) write_checkpoint_slot(*member, 0, first, layout);
  return p;
}

void add_file(PoolState& s, const std::string& path, uint64_t id, std::vector<Extent> extents) {
  FileEntry& e = s.files[path];
  e.path = path;
  e.metadata = {0, kAnyMember, id, 0, 0x80, 1, 1, 1, 1};
  for (const Extent& x : extents) {
    e.extent_map[x.logical_offset] = x;
    // The file size is taken from the last extent in the given order, not from the largest end.
    // For "a" below that gives 8192 + 4096.
    e.metadata.size = x.logical_offset + x.length;
  }
  // Files with id 0 stay out of file_ids; the free-space rebuild tests use them that way.
  if (id != 0) s.file_ids[id] = path;
}

TEST(TakeCheckpoint, SlotsAndHalvesAlternate) {
  test::FormattedPool p = formatted(layout_v6, 2);
  PoolState& s = p.s();
  s.next_sequence = 5;
  for (auto& disk : p.disks) disk->poke(kHalf1, kJunkBlock.data(), kBlock);

  s.take_checkpoint();
  EXPECT_EQ(s.checkpoint_generation, 2u);
  EXPECT_EQ(s.journal_half, 1u);
  EXPECT_EQ(s.journal_position, kHalf1);
  // Taking a checkpoint does not change next_sequence; the record carries the current value (5).
  EXPECT_EQ(s.next_sequence, 5u);
  for (size_t m = 0; m < 2; ++m) {
    SCOPED_TRACE(m);
    const CheckpointSlot slot = read_checkpoint_slot(*s.members[m], 1, layout_v6);
    ASSERT_TRUE(slot.valid);
    EXPECT_EQ(static_cast<const CheckpointRecord&>(slot),
              (CheckpointRecord{2, 5, 1, build_checkpoint_payload(s)}));
    EXPECT_EQ(p.disks[m]->peek(kHalf1, kBlock), kZeroBlock);
    // The previous slot's first block is left zero once the new slot is written.
    EXPECT_EQ(p.disks[m]->peek(kSlot0, kBlock), kZeroBlock);
  }

  for (auto& disk : p.disks) disk->poke(kHalf0, kJunkBlock.data(), kBlock);
  s.take_checkpoint();
  EXPECT_EQ(s.checkpoint_generation, 3u);
  EXPECT_EQ(s.journal_half, 0u);
  EXPECT_EQ(s.journal_position, kHalf0);
  for (size_t m = 0; m < 2; ++m) {
    SCOPED_TRACE(m);
    const CheckpointSlot slot = read_checkpoint_slot(*s.members[m], 0, layout_v6);
    ASSERT_TRUE(slot.valid);
    EXPECT_EQ(slot.generation, 3u);
    EXPECT_EQ(slot.next_sequence, 5u);
    EXPECT_EQ(p.disks[m]->peek(kHalf0, kBlock), kZeroBlock);
    EXPECT_EQ(p.disks[m]->peek(kSlot1, kBlock), kZeroBlock);
  }
}

TEST(TakeCheckpoint, FiveDurableStepsPerMember) {
  test::FormattedPool p = formatted(layout_v4, 2);
  for (auto& disk : p.disks) disk->clear_calls();
  p.s().take_checkpoint();
  for (auto& disk : p.disks) {
    using K = test::DeviceCall::Kind;
    const auto& calls = disk->calls();
    // Each member sees ten device calls ending in a flush: the new half's first block, the new
    // slot's old header, then the remaining steps, with the old slot's header write as the ninth
    // call.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls.front(), (test::DeviceCall{K::write, kHalf1, kBlock}));
    EXPECT_EQ(calls[2].offset, kSlot1);  // the new slot's old header zeroed
    EXPECT_EQ(calls[8], (test::DeviceCall{K::write, kSlot0, kBlock}));
    EXPECT_EQ(calls.back().kind, K::flush);
  }
}

TEST(TakeCheckpoint, MemberFailureLeavesStateAndEarlierMembersStepsBehind) {
  // Member 1 fails the very first write: member 0 has zeroed the new half but no step after
  // it has run anywhere, so both members still hold the previous checkpoint.
  test::FormattedPool p = formatted(layout_v6, 2);
  PoolState& s = p.s();
  // Member 1's very next write fails.
  p.devices[1]->set_plan({.fail_write_at = p.devices[1]->writes() + 1});
  p.disks[0]->clear_calls();
  expect_error([&] { s.take_checkpoint(); }, "member image write failed", ErrorCode::io);
  // Member 0 stopped after one write and its flush, so each step runs on every member before the
  // next step starts on any of them.
  EXPECT_EQ(p.disks[0]->calls().size(), 2u);  // the new half's first block and its sync
  EXPECT_EQ(s.checkpoint_generation, 1u);
  EXPECT_EQ(s.journal_half, 0u);
  EXPECT_EQ(s.journal_position, kHalf0);
  for (auto& member : s.members) {
    EXPECT_TRUE(read_checkpoint_slot(*member, 0, layout_v6).valid);
    EXPECT_FALSE(read_checkpoint_slot(*member, 1, layout_v6).valid);
  }
  // A failed direct take_checkpoint leaves writable set, unlike the half-full path below.
  EXPECT_TRUE(s.writable);  // the caller decides
}

TEST(TakeCheckpoint, RefusedPayloadWritesNothing) {
  test::FormattedPool p = formatted(layout_v6, 1);
  // The payload is built and refused before any device I/O, so a 1025-byte path leaves the disk
  // untouched and the generation unchanged.
  add_file(p.s(), std::string(1025, 'a'), 2, {});
  p.disks[0]->clear_calls();
  expect_error([&] { p.s().take_checkpoint(); }, "file path too long", ErrorCode::invalid_path);
  EXPECT_TRUE(p.disks[0]->calls().empty());
  EXPECT_EQ(p.s().checkpoint_generation, 1u);
}

TEST(TakeCheckpoint, TakenWhenTheHalfCannotHoldARecordAndTerminator) {
  for (const uint8_t half : {0, 1}) {
    SCOPED_TRACE(int{half});
    test::FormattedPool p = formatted(layout_v5, 2);
    PoolState& s = p.s();
    // This first checkpoint moves the journal into half 1, so the same test covers both halves.
    if (half == 1) s.take_checkpoint();
    const uint64_t half_end = (half == 0 ? kHalf0 : kHalf1) + 0x2000000;
    const uint64_t generation = s.checkpoint_generation;

    // Two blocks are left in the half, enough for a record and its terminator, so no checkpoint is
    // taken. For half 0 the end is 0x2002000 and the position is 0x2000000.
    s.journal_position = half_end - 2 * kBlock;
    s.checkpoint_if_journal_half_full();
    EXPECT_EQ(s.checkpoint_generation, generation);
    EXPECT_EQ(s.journal_position, half_end - 2 * kBlock);

    // Only one block is left (0x2001000 for half 0), so a checkpoint is taken and the position
    // moves to the other half's start.
    s.journal_position = half_end - kBlock;
    s.checkpoint_if_journal_half_full();
    EXPECT_EQ(s.checkpoint_generation, generation + 1);
    EXPECT_EQ(s.journal_position, half == 0 ? kHalf1 : kHalf0);
    EXPECT_TRUE(s.writable);
  }
}

TEST(TakeCheckpoint, HalfFullCheckpointFailureClearsWritableUnlessFull) {
  {
    test::FormattedPool p = formatted(layout_v6, 2);
    // This is the last block of half 0, so the half-full check takes a checkpoint.
    p.s().journal_position = kHalf1 - kBlock;
    // Member 1's second flush from now fails, partway through the checkpoint's steps; going
    // through the half-full path, that I/O failure clears writable.
    p.devices[1]->set_plan({.fail_flush_at = p.devices[1]->flushes() + 2});
    expect_error([&] { p.s().checkpoint_if_journal_half_full(); },
                 "member image durable flush failed", ErrorCode::io);
    EXPECT_FALSE(p.s().writable);
  }
  {
    // A slot refuses a record whose half does not follow the generation's parity with the
    // slot-full error; a state whose half and generation disagree produces one cheaply.
    test::FormattedPool p = formatted(layout_v6, 1);
    p.s().journal_half = 1;
    p.s().journal_position = kHalf1 + 0x2000000 - kBlock;
    expect_error([&] { p.s().checkpoint_if_journal_half_full(); },
                 "v4 checkpoint metadata area is full", ErrorCode::full);
    // The full error leaves writable set and the generation at 1.
    EXPECT_TRUE(p.s().writable);
    EXPECT_EQ(p.s().checkpoint_generation, 1u);
  }
}

TEST(TakeCheckpoint, V6PinsTheCheckpointsRunsUntilTheNext) {
  test::FormattedPool p = formatted(layout_v6, 1);
  PoolState& s = p.s();
  // The data tail is six blocks in. Files a, b and c sit at blocks 0, 1 and 3; c's 100 bytes still
  // pin its whole block.
  s.data_tails[0] = kData + 6 * kBlock;
  add_file(s, "a", 2, {{0, kData, 4096, 0}});
  add_file(s, "b", 3, {{0, kData + kBlock, 4096, 0}});
  add_file(s, "c", 4, {{0, kData + 3 * kBlock, 100, 0}});
  s.next_file_id = 5;
  s.checksum_roots[0] = {{0, {1, 77}}};
  s.take_checkpoint();

  EXPECT_EQ(s.pinned_ranges,
            (std::vector<std::vector<ByteRange>>{
                {{kData, kData + 2 * kBlock}, {kData + 3 * kBlock, kData + 4 * kBlock}}}));
  // take_checkpoint copies the live checksum roots into checkpoint_roots.
  EXPECT_EQ(s.checkpoint_roots, s.checksum_roots);
  // The free space is everything below the tail that is not pinned: block 2, and blocks 4 to 5.
  EXPECT_EQ(s.free_space[0].by_offset,
            (std::map<uint64_t, uint64_t>{{kData + 2 * kBlock, kBlock},
                                          {kData + 4 * kBlock, 2 * kBlock}}));

  // b goes away: its block stays pinned by this checkpoint, and is free after the next one.
  s.files.erase("b");
  s.file_ids.erase(3);
  // b's block is still pinned by the current checkpoint, so the free total stays at three blocks.
  s.release_range(0, kData + kBlock, kBlock);
  EXPECT_EQ(s.free_space[0].total, 3 * kBlock);
  // The next checkpoint no longer pins block 1, so it joins block 2 in one two-block free run.
  s.take_checkpoint();
  EXPECT_EQ(s.free_space[0].by_offset,
            (std::map<uint64_t, uint64_t>{{kData + kBlock, 2 * kBlock},
                                          {kData + 4 * kBlock, 2 * kBlock}}));
  EXPECT_EQ(s.pinned_ranges[0], (std::vector<ByteRange>{{kData, kData + kBlock},
                                                        {kData + 3 * kBlock, kData + 4 * kBlock}}));
}

TEST(TakeCheckpoint, PinsAndFreeSpaceFromThePayloadWalkMatchAFullRebuild) {
  test::FormattedPool p = formatted(layout_v6, 2);
  PoolState& s = p.s();
  // Member 0's tail is at block 8 and member 1's at block 4.
  s.data_tails = {kData + 8 * kBlock, kData + 4 * kBlock};
  // Path order is not physical order, and the runs lie on both members.
  add_file(s, "a", 2, {{0, kData + 6 * kBlock, 8192, 0}, {8192, kData + 2 * kBlock, 4096, 1}});
  // b's second extent is only 10 bytes long but pins all of block 0 on member 0.
  add_file(s, "b", 3, {{0, kData + 3 * kBlock, 4096, 0}, {4096, kData, 10, 0}});
  add_file(s, "c", 4, {{0, kData, 4096, 1}});
  s.next_file_id = 5;
  s.take_checkpoint();
  EXPECT_EQ(s.pinned_ranges[0], (std::vector<ByteRange>{{kData, kData + kBlock},
                                                        {kData + 3 * kBlock, kData + 4 * kBlock},
                                                        {kData + 6 * kBlock, kData + 8 * kBlock}}));
  // The pins and free space computed by the checkpoint's payload walk are saved here and then
  // compared with a from-scratch rebuild.
  const std::vector<std::vector<ByteRange>> pins = s.pinned_ranges;
  const std::vector<FreeSpaceMap> free = s.free_space;
  s.rebuild_checkpoint_pins();
  s.rebuild_free_space();
  EXPECT_EQ(s.pinned_ranges, pins);
  EXPECT_EQ(s.free_space, free);

  // One header page for both members, and it describes what each of them holds.
  EXPECT_EQ(p.disks[0]->peek(kSlot1, kBlock), p.disks[1]->peek(kSlot1, kBlock));
  for (auto& member : s.members) EXPECT_TRUE(read_checkpoint_slot(*member, 1, layout_v6).valid);
}

TEST(TakeCheckpoint, V4AndV5KeepTheirFreeSpaceAndHaveNoPins) {
  test::FormattedPool p = formatted(layout_v5, 2);
  PoolState& s = p.s();
  // This free entry comes from no extent, so it would vanish if v5 rebuilt its free space; it
  // survives the checkpoint unchanged.
  s.free_space[1].add(kData, kBlock);  // not derivable from the (empty) extents
  s.data_tails[1] = kData + kBlock;
  const std::vector<FreeSpaceMap> before = s.free_space;
  s.take_checkpoint();
  EXPECT_EQ(s.free_space, before);
  EXPECT_TRUE(s.pinned_ranges.empty());
}

TEST(RebuildFreeSpace, RunsCoveringTheWholeAreaLeaveNothingFree) {
  test::FormattedPool p = formatted(layout_v4, 2);
  PoolState& s = p.s();
  // Member 0's area runs up to three blocks and member 1's is empty.
  s.data_tails = {kData + 3 * kBlock, kData};
  // x covers blocks 1 and 2, and y covers block 0, which fills member 0's area exactly.
  add_file(s, "x", 0, {{0, kData + kBlock, 8192, 0}});
  add_file(s, "y", 0, {{0, kData, 4096, 0}});
  s.rebuild_free_space();
  EXPECT_EQ(s.free_space, std::vector<FreeSpaceMap>(2));

  // z's single byte lands in block 2, which x already holds, so the rebuild reports corruption.
  add_file(s, "z", 0, {{0, kData + 2 * kBlock, 1, 0}});
  expect_error([&] { s.rebuild_free_space(); }, "v4 checkpoint has overlapping data blocks",
               ErrorCode::corrupt);
  s.files.erase("z");
  // x now ends one block past the lowered tail, and the rebuild reports the same overlap error for
  // it.
  s.data_tails[0] -= kBlock;  // a run now passes its member's tail
  expect_error([&] { s.rebuild_free_space(); }, "v4 checkpoint has overlapping data blocks",
               ErrorCode::corrupt);
}

}  // namespace
}  // namespace korven
