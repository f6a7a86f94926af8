// Recovery of v4 to v6 pools at open: choosing the common checkpoint, judging the members'
// journal copies, replaying what they share and wiping the stale slot.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/le.h"
#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/journal/journal_ops.h"
#include "engine/journal/journal_record.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/memory_pool.h"
#include "tests/support/gcc_false_positive.h"

namespace korven {
namespace {

using test::expect_error;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSlot0 = 0x4002000;
constexpr uint64_t kSlot1 = 0xA001000;
const std::vector<uint8_t> kZeroBlock(kBlock, 0);

// A v6 create record of the regular file `path` at time 1000.
std::vector<uint8_t> create_record(const std::string& path) {
  return create_payload(layout_v6, path, kAnyMember, kKindFile, 0x80, 1000);
}

// Members on disk as a pool leaves them, and fresh opens of them.
struct DiskPool {
  explicit DiskPool(size_t count, const FormatLayout& layout = layout_v6)
      : spec{&layout, count, layout.version == 4 ? 512 * kMiB : 384 * kMiB},
        disks(test::make_pool_disks(spec)) {}

  std::unique_ptr<PoolState> open(bool read_only = false) {
    test::MemoryPoolSpec s = spec;
    s.read_only = read_only;
    return test::assemble_memory_pool(s, disks);
  }

  // Writes a checkpoint of `generation` (the payload of an empty pool unless given) into its
  // slot on the members listed (all when empty).
  void checkpoint(uint64_t generation, uint64_t next_sequence, std::vector<size_t> only = {},
                  std::vector<uint8_t> payload = {}) {
    auto state = open();
    if (payload.empty()) {
      state->root.metadata.creation_time = 1;
      payload = build_checkpoint_payload(*state);
    }
    const uint32_t slot = checkpoint_slot_of(generation);
    const CheckpointRecord record{generation, next_sequence, static_cast<uint8_t>(slot), payload};
    for (size_t m = 0; m < disks.size(); ++m) {
      if (only.empty() || std::find(only.begin(), only.end(), m) != only.end()) {
        write_checkpoint_slot(*state->members[m], slot, record, *spec.layout);
      }
    }
  }

  // Writes the records `payloads` from the start of `half` of member `m`, numbered from
  // `first_sequence`, with a terminator behind them.
  void journal(size_t m, uint32_t half, uint64_t first_sequence,
               const std::vector<std::vector<uint8_t>>& payloads) {
    uint64_t at = journal_half_start(half);
    for (size_t i = 0; i < payloads.size(); ++i, at += kBlock) {
      const std::vector<uint8_t> block =
          frame_journal_record(first_sequence + i, payloads[i], *spec.layout);
      disks[m]->poke(at, block.data(), block.size());
    }
    disks[m]->poke(at, kZeroBlock.data(), kBlock);
  }

  std::vector<std::vector<uint8_t>> creates(int count) {
    std::vector<std::vector<uint8_t>> payloads;
    for (int i = 1; i <= count; ++i) {
      KORVEN_GCC_FALSE_POSITIVE("-Wrestrict",
                                payloads.push_back(create_record("f" + std::to_string(i))));
    }
    return payloads;
  }

  test::MemoryPoolSpec spec;
  std::vector<std::shared_ptr<test::MemoryDisk>> disks;
};

// A crash between a commit's record and its terminator, in a half that held records before the
// last checkpoint, leaves those older records behind the new one.
TEST(Recovery, ACrashBeforeTheTerminatorInAReusedHalfStillOpens) {
  DiskPool pool(2);
  pool.journal(0, 1, 1, pool.creates(3));  // the half's earlier use, on both members
  pool.journal(1, 1, 1, pool.creates(3));
  pool.checkpoint(4, 9);  // half 1 again, from sequence 9
  const std::vector<std::vector<uint8_t>> next = {create_record("new")};
  // Member 0 got the record and its terminator; member 1 only the record.
  pool.journal(0, 1, 9, next);
  const std::vector<uint8_t> block = frame_journal_record(9, next[0], layout_v6);
  pool.disks[1]->poke(journal_half_start(1), block.data(), block.size());

  auto state = pool.open();
  state->recover_from_members();
  EXPECT_TRUE(state->writable);
  EXPECT_FALSE(state->journal_diverged);
  EXPECT_EQ(state->next_sequence, 10u);
  EXPECT_NO_THROW(state->find_entry("new"));
}

TEST(Recovery, RefusesMembersWithoutACommonCheckpoint) {
  DiskPool pool(2);
  expect_error([&] { pool.open()->recover_from_members(); }, "v4 has no common valid checkpoint",
               ErrorCode::corrupt);
  pool.checkpoint(1, 1, {0});
  pool.checkpoint(2, 1, {1});
  expect_error([&] { pool.open()->recover_from_members(); }, "v4 has no common valid checkpoint",
               ErrorCode::corrupt);
}

TEST(Recovery, NewestCommonSlotWinsAndTheOlderIsWiped) {
  DiskPool pool(2);
  pool.checkpoint(3, 7);
  pool.checkpoint(4, 9);
  auto state = pool.open();
  state->recover_from_members();
  EXPECT_EQ(state->checkpoint_generation, 4u);
  EXPECT_EQ(state->journal_half, 1u);
  EXPECT_EQ(state->next_sequence, 9u);
  EXPECT_EQ(state->journal_position, 0x2002000u);
  EXPECT_TRUE(state->writable);
  for (auto& disk : pool.disks) {
    EXPECT_EQ(disk->peek(kSlot0, kBlock), kZeroBlock);
    EXPECT_NE(disk->peek(kSlot1, kBlock), kZeroBlock);
  }
  // A second open finds nothing to wipe and writes nothing.
  for (auto& disk : pool.disks) disk->clear_calls();
  pool.open()->recover_from_members();
  for (auto& disk : pool.disks) {
    for (const auto& call : disk->calls()) EXPECT_NE(call.kind, test::DeviceCall::Kind::write);
  }
}

TEST(Recovery, ReadOnlyOpenLeavesTheOlderSlotValid) {
  DiskPool pool(2);
  pool.checkpoint(3, 7);
  pool.checkpoint(4, 9);
  auto state = pool.open(true);
  state->recover_from_members();
  EXPECT_EQ(state->checkpoint_generation, 4u);
  EXPECT_FALSE(state->writable);
  auto check = pool.open();
  EXPECT_TRUE(read_checkpoint_slot(*check->members[0], 0, layout_v6).valid);
}

TEST(Recovery, NewerSlotMissingOrDifferentOnOneMemberIsNotChosen) {
  {
    DiskPool pool(3);
    pool.checkpoint(3, 7);
    pool.checkpoint(4, 9, {0, 2});
    auto state = pool.open();
    state->recover_from_members();
    EXPECT_EQ(state->checkpoint_generation, 3u);
    EXPECT_EQ(state->journal_half, 0u);
    // The incomplete newer checkpoint is wiped where it was written.
    for (auto& disk : pool.disks) EXPECT_EQ(disk->peek(kSlot1, kBlock), kZeroBlock);
  }
  {
    DiskPool pool(2);
    pool.checkpoint(3, 7);
    pool.checkpoint(4, 9, {0});
    pool.checkpoint(4, 10, {1});  // same generation, other sequence
    auto state = pool.open();
    state->recover_from_members();
    EXPECT_EQ(state->checkpoint_generation, 3u);
  }
}

TEST(Recovery, LoadsTheCheckpointPayloadAndV6Pins) {
  DiskPool pool(1);
  std::vector<uint8_t> payload;
  {
    auto s = pool.open();
    s->root.metadata.creation_time = 5;
    s->data_tails[0] += kBlock;
    FileEntry& f = s->files["f"];
    f.path = "f";
    f.metadata = {10, kAnyMember, 2, 0, 0x80, 1, 1, 1, 1};
    f.extent_map[0] = {0, 0x10000000, 10, 0};
    s->file_ids[2] = "f";
    s->next_file_id = 3;
    s->checksum_roots[0][0] = {0, 123};
    payload = build_checkpoint_payload(*s);
  }
  pool.checkpoint(1, 1, {}, payload);
  auto state = pool.open();
  state->recover_from_members();
  EXPECT_EQ(state->files.at("f").metadata.size, 10u);
  EXPECT_EQ(state->pinned_ranges,
            (std::vector<std::vector<ByteRange>>{{{0x10000000, 0x10000000 + kBlock}}}));
  EXPECT_EQ(state->checkpoint_roots, state->checksum_roots);
  EXPECT_TRUE(state->free_space[0].by_offset.empty());
}

TEST(Recovery, RefusesDamagedOrDisagreeingJournalCopies) {
  auto creates = DiskPool(1).creates(6);
  {
    DiskPool pool(2);
    pool.checkpoint(1, 1);
    pool.journal(0, 0, 1, {creates[0]});
    pool.journal(1, 0, 1, {creates[0]});
    const uint8_t junk = 0x5A;
    pool.disks[1]->poke(0x2000 + kBlock + 100, &junk, 1);  // non-zero unit, bad magic
    expect_error([&] { pool.open()->recover_from_members(); },
                 "v4 journal contains a damaged record", ErrorCode::corrupt);
  }
  {
    DiskPool pool(2);
    pool.checkpoint(1, 1);
    pool.journal(0, 0, 1, creates);
    pool.journal(1, 0, 1, {creates.begin(), creates.begin() + 4});
    expect_error([&] { pool.open()->recover_from_members(); },
                 "v4 journal copies have different histories", ErrorCode::corrupt);
  }
  {
    DiskPool pool(2);
    pool.checkpoint(1, 1);
    pool.journal(0, 0, 1, {creates[0], creates[1], creates[2]});
    pool.journal(1, 0, 1, {creates[0], create_record("g2"), creates[2]});
    expect_error([&] { pool.open()->recover_from_members(); }, "v4 journal copies disagree",
                 ErrorCode::corrupt);
  }
  {
    // A record only one member holds must still agree with the same record elsewhere.
    DiskPool pool(3);
    pool.checkpoint(1, 1);
    pool.journal(0, 0, 1, {creates[0], creates[1]});
    pool.journal(1, 0, 1, {creates[0]});
    pool.journal(2, 0, 1, {creates[0], create_record("g2")});
    expect_error([&] { pool.open()->recover_from_members(); }, "v4 journal copies disagree",
                 ErrorCode::corrupt);
  }
}

TEST(Recovery, ReplaysTheSharedRecordsFromTheCheckpointsHalfAndSequence) {
  DiskPool pool(2);
  pool.checkpoint(1, 1);
  pool.checkpoint(2, 40);
  const auto creates = pool.creates(3);
  pool.journal(0, 0, 1, creates);  // stale records of the older half are not read
  pool.journal(0, 1, 40, creates);
  pool.journal(1, 1, 40, creates);
  auto state = pool.open();
  state->recover_from_members();
  EXPECT_EQ(state->files.size(), 3u);
  EXPECT_EQ(state->files.at("f3").metadata.file_id, 4u);
  EXPECT_EQ(state->next_sequence, 43u);
  EXPECT_EQ(state->journal_position, 0x2002000u + 3 * kBlock);
  EXPECT_TRUE(state->writable);
  EXPECT_FALSE(state->journal_diverged);
}

TEST(Recovery, ALastRecordOnSomeMembersLeavesThePoolReadOnly) {
  DiskPool pool(2);
  pool.checkpoint(3, 1);
  pool.checkpoint(4, 1, {0});  // a stale newer slot that a writable open would wipe
  const auto creates = pool.creates(5);
  pool.journal(0, 0, 1, creates);
  pool.journal(1, 0, 1, {creates.begin(), creates.end() - 1});
  for (auto& disk : pool.disks) disk->clear_calls();
  auto state = pool.open();
  state->recover_from_members();
  EXPECT_EQ(state->files.size(), 4u);
  EXPECT_FALSE(state->files.contains("f5"));
  EXPECT_EQ(state->next_sequence, 5u);
  EXPECT_FALSE(state->writable);
  EXPECT_TRUE(state->journal_diverged);
  for (auto& disk : pool.disks) {
    for (const auto& call : disk->calls()) EXPECT_NE(call.kind, test::DeviceCall::Kind::write);
  }
}

TEST(Recovery, OneMemberPoolReplaysEverything) {
  for (const FormatLayout* layout : {&layout_v6}) {
    DiskPool pool(1, *layout);
    pool.checkpoint(1, 1);
    pool.journal(0, 0, 1, pool.creates(3));
    auto state = pool.open();
    state->recover_from_members();
    EXPECT_EQ(state->files.size(), 3u);
    EXPECT_TRUE(state->writable);
    EXPECT_FALSE(state->journal_diverged);
  }
}

TEST(Recovery, ARefusedRecordFailsTheOpen) {
  DiskPool pool(1);
  pool.checkpoint(1, 1);
  pool.journal(0, 0, 1, {create_record("a"), create_record("a")});
  expect_error([&] { pool.open()->recover_from_members(); }, "invalid create journal entry",
               ErrorCode::corrupt);
}

}  // namespace
}  // namespace korven
