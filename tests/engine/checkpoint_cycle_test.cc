// Whole cycles of formatting, committing, checkpointing and recovering, and what recovery makes
// of a checkpoint interrupted on one member.
#include <gtest/gtest.h>

#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/journal/journal_ops.h"
#include "engine/member/disk_image.h"
#include "engine/member/pool_member.h"
#include "engine/pool/format_pool.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_pool.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::expect_error;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kHalf0 = 0x2000;
constexpr uint64_t kHalf1 = 0x2002000;
constexpr uint64_t kSlot0 = 0x4002000;
constexpr uint64_t kSlot1 = 0xA001000;
const std::vector<uint8_t> kZeroBlock(kBlock, 0);

std::vector<uint8_t> create_file(const std::string& path, uint64_t time = 1000) {
  return create_payload(layout_v6, path, kAnyMember, kKindFile, 0x80, time);
}

// Opens formatted images as an open assembles them, then recovers the state.
std::unique_ptr<PoolState> open_images(const std::vector<std::u16string>& paths) {
  auto state = std::make_unique<PoolState>(layout_v6);
  for (const std::u16string& path : paths) {
    auto member =
        std::make_unique<PoolMember>(std::make_unique<DiskImage>(path, false, false), false);
    member->read_header(layout_v6);
    state->members.push_back(std::move(member));
    state->data_tails.push_back(layout_v6.data_offset);
    state->checksum_roots.emplace_back();
  }
  state->journal_position = layout_v6.journal_offset;
  state->recover_from_members();
  return state;
}

std::vector<std::string> paths_of(const PoolState& s) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : s.files) paths.push_back(path);
  return paths;
}

TEST(CheckpointCycle, FormattedImagesOpenCommitCheckpointAndReopen) {
  test::TempDir dir;
  const std::vector<std::u16string> paths = {dir.win("a.img"), dir.win("b.img")};
  format_v6(paths, 384 * kMiB);

  {
    auto s = open_images(paths);
    const FileMetadata& root = s->root.metadata;
    EXPECT_NE(root.creation_time, 0u);
    EXPECT_EQ(root.last_access_time, root.creation_time);
    EXPECT_EQ(root.last_write_time, root.creation_time);
    EXPECT_EQ(root.change_time, root.creation_time);
    EXPECT_TRUE(s->files.empty());
    EXPECT_EQ(s->checkpoint_generation, 1u);
    EXPECT_EQ(s->journal_position, kHalf0);
    EXPECT_TRUE(s->writable);

    s->commit_journal_record(create_payload(layout_v6, "d", kAnyMember, kKindDirectory, 0x10, 5));
    s->commit_journal_record(create_file("d/f"));
    s->take_checkpoint();
    s->commit_journal_record(create_file("g"));
  }
  {
    auto s = open_images(paths);
    EXPECT_EQ(paths_of(*s), (std::vector<std::string>{"d", "d/f", "g"}));
    EXPECT_EQ(s->files.at("g").metadata.file_id, 4u);
    EXPECT_EQ(s->next_file_id, 5u);
    EXPECT_EQ(s->checkpoint_generation, 2u);
    EXPECT_EQ(s->next_sequence, 4u);
    EXPECT_EQ(s->journal_position, kHalf1 + kBlock);

    // A full half forces the next checkpoint before the record; the record lands in the
    // other half with the sequence it was framed with.
    s->journal_position = kHalf1 + 0x2000000 - kBlock;
    s->commit_journal_record(create_file("h"));
    EXPECT_EQ(s->checkpoint_generation, 3u);
    EXPECT_EQ(s->journal_position, kHalf0 + kBlock);
  }
  auto s = open_images(paths);
  EXPECT_EQ(paths_of(*s), (std::vector<std::string>{"d", "d/f", "g", "h"}));
  EXPECT_EQ(s->checkpoint_generation, 3u);
  EXPECT_EQ(s->next_sequence, 5u);
  EXPECT_EQ(s->journal_position, kHalf0 + kBlock);
}

// Two memory members whose devices can be made to fail; each open is a fresh state over the
// same disks, as a new process would have it.
struct FlakyPool {
  FlakyPool() : disks(test::make_pool_disks(spec)) {
    auto s = test::assemble_memory_pool(spec, disks);
    s->root.metadata.creation_time = 1;
    const CheckpointRecord first{1, 1, 0, build_checkpoint_payload(*s)};
    for (auto& member : s->members) write_checkpoint_slot(*member, 0, first, layout_v6);
  }

  std::unique_ptr<PoolState> open() {
    devices.clear();
    auto s = test::assemble_memory_pool(spec, disks, test::wrap_in_failing_devices(devices));
    s->recover_from_members();
    return s;
  }

  test::MemoryPoolSpec spec{&layout_v6, 2, 384 * kMiB};
  std::vector<std::shared_ptr<test::MemoryDisk>> disks;
  std::vector<test::FailingDevice*> devices;
};

TEST(CheckpointCycle, CheckpointStoppedBeforeEveryMemberHasItFallsBackToThePreviousOne) {
  FlakyPool pool;
  {
    auto s = pool.open();
    s->commit_journal_record(create_file("a"));
    s->commit_journal_record(create_file("b"));
    // Member 1 fails writing its new slot's blob: member 0 holds the new checkpoint whole.
    test::FailingDevice& second = *pool.devices[1];
    second.set_plan({.fail_write_at = second.writes() + 3});
    expect_error([&] { s->take_checkpoint(); }, "member image write failed", ErrorCode::io);
  }
  EXPECT_NE(pool.disks[0]->peek(kSlot1, kBlock), kZeroBlock);

  auto s = pool.open();
  EXPECT_EQ(s->checkpoint_generation, 1u);
  EXPECT_EQ(paths_of(*s), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s->next_sequence, 3u);
  EXPECT_TRUE(s->writable);
  for (auto& disk : pool.disks) EXPECT_EQ(disk->peek(kSlot1, kBlock), kZeroBlock);

  // The pool goes on from where it stood, and its next checkpoint succeeds.
  s->commit_journal_record(create_file("c"));
  s->take_checkpoint();
  auto again = pool.open();
  EXPECT_EQ(again->checkpoint_generation, 2u);
  EXPECT_EQ(paths_of(*again), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CheckpointCycle, CheckpointStoppedWhileWipingTheOldSlotKeepsTheNewOne) {
  FlakyPool pool;
  {
    auto s = pool.open();
    s->commit_journal_record(create_file("a"));
    // Member 1's last write of the checkpoint, the old slot's wipe, fails.
    test::FailingDevice& second = *pool.devices[1];
    second.set_plan({.fail_write_at = second.writes() + 5});
    expect_error([&] { s->take_checkpoint(); }, "member image write failed", ErrorCode::io);
    EXPECT_EQ(s->checkpoint_generation, 1u);  // the state moves only after every step
  }
  EXPECT_NE(pool.disks[1]->peek(kSlot0, kBlock), kZeroBlock);  // both slots valid there

  auto s = pool.open();
  EXPECT_EQ(s->checkpoint_generation, 2u);
  EXPECT_EQ(s->journal_half, 1u);
  EXPECT_EQ(paths_of(*s), (std::vector<std::string>{"a"}));
  EXPECT_EQ(s->next_sequence, 2u);
  for (auto& disk : pool.disks) EXPECT_EQ(disk->peek(kSlot0, kBlock), kZeroBlock);
}

TEST(CheckpointCycle, CommitThatReachedOneMemberOpensReadOnly) {
  FlakyPool pool;
  {
    auto s = pool.open();
    s->commit_journal_record(create_file("a"));
    test::FailingDevice& second = *pool.devices[1];
    second.set_plan({.fail_write_at = second.writes() + 1});
    expect_error([&] { s->commit_journal_record(create_file("b")); }, "member image write failed",
                 ErrorCode::io);
  }
  auto s = pool.open();
  EXPECT_EQ(paths_of(*s), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(s->writable);
  EXPECT_TRUE(s->journal_diverged);
}

}  // namespace
}  // namespace korven
