// Committing journal records: room, order of member I/O, terminators, failures that leave the
// pool read-only, the checkpoint before a full half and the checkpoint-after-write hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/journal/journal_ops.h"
#include "engine/journal/journal_record.h"
#include "engine/journal/journal_scan.h"
#include "engine/member/pool_member.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/engine/state_snapshot.h"

namespace korven {
namespace {

using test::DeviceCall;
using test::expect_error;
using K = DeviceCall::Kind;

constexpr uint64_t kBlock = 4096;
// Size of one journal half: half 0 starts at 0x2000 and half 1 at 0x2000 + kHalf = 0x2002000.
constexpr uint64_t kHalf = 0x2000000;
constexpr uint64_t kTime = 0x01D9000000000000;
// The message every commit gets once the pool has dropped to read-only.
const char* const kReadOnly = "pool is read-only after journal divergence or a failed write";

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Overwrites any existing value; the destructor removes the variable rather than restoring what
  // was there.
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

std::vector<uint8_t> create_f(const FormatLayout& layout, const char* name = "f") {
  // v1 and v2 records need a concrete member (0), while later versions take kAnyMember.
  return create_payload(layout, name, layout.version <= 2 ? 0 : kAnyMember, 0, 0x80, kTime);
}

TEST(CommitJournalRecord, WritesRecordAndTerminatorToEachMemberInTurnThenApplies) {
  auto pool = test::make_formatted_pool({.layout = &layout_v4, .member_count = 2});
  PoolState& state = pool.s();
  const uint64_t at = state.journal_position;
  for (auto& disk : pool.disks) {
    // With both blocks filled with 0xAB, a scan finds exactly one good record only if the commit
    // also overwrote the slot after the record with its terminator.
    const std::vector<uint8_t> stale(2 * kBlock, 0xAB);  // an old record where the new ones go
    disk->poke(at, stale.data(), stale.size());
    disk->clear_calls();
  }
  state.commit_journal_record(create_f(layout_v4));

  EXPECT_TRUE(state.files.contains("f"));
  // The position advances one block only, so it points at the terminator just written.
  EXPECT_EQ(state.journal_position, at + kBlock);
  EXPECT_EQ(state.next_sequence, 2u);
  // Each member sees the record block, then the terminator block after it, then one flush.
  const std::vector<DeviceCall> expected{
      {K::write, at, kBlock}, {K::write, at + kBlock, kBlock}, {K::flush, 0, 0}};
  for (size_t m = 0; m < 2; ++m) {
    EXPECT_EQ(pool.disks[m]->calls(), expected);
    // Scanning half 0 from sequence 1 must yield the one record and no damaged tail.
    MemberJournalScan scan = scan_member_journal(*state.members[m], layout_v4, 0x2000, kHalf, 1);
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_FALSE(scan.damaged_tail);
    EXPECT_EQ(scan.records[0].payload, create_f(layout_v4));
  }
  // Member 0 was complete before member 1 was touched: its flush count was 1 already.
  EXPECT_EQ(pool.disks[0]->flushes(), 1u);
}

TEST(CommitJournalRecord, ReadOnlyPoolRefusesAndWritesNothing) {
  auto pool = test::make_formatted_pool({.layout = &layout_v3});
  pool.s().writable = false;
  pool.disks[0]->clear_calls();
  // The read-only check comes before any device call and before the apply.
  expect_error([&] { pool.s().commit_journal_record(create_f(layout_v3)); }, kReadOnly,
               ErrorCode::read_only);
  EXPECT_TRUE(pool.disks[0]->calls().empty());
  EXPECT_TRUE(pool.s().files.empty());
}

TEST(CommitJournalRecord, V1AcceptsAnExactFitAndAFullJournalLeavesThePoolReadOnly) {
  const auto payload = create_f(layout_v1);
  // v1 units are not padded: a 20-byte header plus the payload, then a bare 20-byte terminator.
  const uint64_t needed = 20 + payload.size() + 20;
  const uint64_t end = layout_v1.journal_offset + layout_v1.journal_size;

  auto fits = test::make_formatted_pool({.layout = &layout_v1, .member_count = 2});
  fits.s().journal_position = end - needed;
  fits.s().commit_journal_record(payload);
  // After an exact fit the position stops on the terminator, 20 bytes before the end.
  EXPECT_EQ(fits.s().journal_position, end - 20);

  auto full = test::make_formatted_pool({.layout = &layout_v1, .member_count = 2});
  // One byte less room: the commit fails with full before any I/O and leaves the pool read-only,
  // so the retry gets the read-only error.
  full.s().journal_position = end - needed + 1;
  full.disks[0]->clear_calls();
  expect_error([&] { full.s().commit_journal_record(payload); }, "metadata journal is full",
               ErrorCode::full);
  EXPECT_TRUE(full.disks[0]->calls().empty());
  EXPECT_FALSE(full.s().writable);
  expect_error([&] { full.s().commit_journal_record(payload); }, kReadOnly, ErrorCode::read_only);
}

TEST(CommitJournalRecord, FramingErrorsKeepThePoolWritable) {
  auto pool = test::make_formatted_pool({.layout = &layout_v2, .member_count = 2});
  // 4077 bytes is one more than a block holds after the 20-byte header; this framing error keeps
  // the pool writable, and a normal commit still works.
  std::vector<uint8_t> payload(4077, 0);
  payload[0] = 1;
  expect_error([&] { pool.s().commit_journal_record(payload); },
               "metadata record exceeds block size", ErrorCode::full);
  EXPECT_TRUE(pool.s().writable);
  pool.s().commit_journal_record(create_f(layout_v2));
}

TEST(CommitJournalRecord, FailedMemberWriteOrFlushLeavesStateUnappliedAndReadOnly) {
  // Member 1's device fails either a write or its flush; in both cases nothing is applied, the
  // position and sequence stay put and the pool turns read-only.
  for (const test::FailurePlan plan :
       {test::FailurePlan{.fail_write_at = 2}, test::FailurePlan{.fail_flush_at = 1}}) {
    auto pool = test::make_formatted_pool({.layout = &layout_v5, .member_count = 2});
    pool.devices[1]->set_plan(plan);
    const test::StateSnapshot before(pool.s());
    EXPECT_THROW(pool.s().commit_journal_record(create_f(layout_v5)), Error);
    EXPECT_FALSE(pool.s().writable);
    EXPECT_TRUE(pool.s().files.empty());
    EXPECT_EQ(pool.s().journal_position, before.journal_position);
    EXPECT_EQ(pool.s().next_sequence, before.next_sequence);
  }
}

TEST(CommitJournalRecord, RefusedApplyLeavesTheRecordOnDiskAndThePoolReadOnly) {
  auto pool = test::make_formatted_pool({.layout = &layout_v5});
  const uint64_t at = pool.s().journal_position;
  // Operation 42 is unknown: the record is written first and only the apply refuses it, so the
  // pool turns read-only and the record stays scannable at the old position.
  expect_error([&] { pool.s().commit_journal_record({42}); }, "unsupported journal operation",
               ErrorCode::corrupt);
  EXPECT_FALSE(pool.s().writable);
  EXPECT_EQ(pool.s().journal_position, at);
  EXPECT_EQ(scan_member_journal(*pool.s().members[0], layout_v5, at, kHalf, 1).records.size(), 1u);
}

TEST(CommitJournalRecord, AFullHalfIsCheckpointedBeforeTheRecord) {
  auto pool = test::make_formatted_pool({.layout = &layout_v4, .member_count = 2});
  PoolState& state = pool.s();
  state.next_sequence = 7;
  state.journal_position = 0x2000 + kHalf - kBlock;  // room for a record but not a terminator
  // The commit checkpoints into half 1 (generation 2) first, then writes the record with sequence
  // 7 at its start, leaving the position one block in.
  state.commit_journal_record(create_f(layout_v4));
  EXPECT_EQ(state.journal_half, 1);
  EXPECT_EQ(state.checkpoint_generation, 2u);
  EXPECT_EQ(state.journal_position, 0x2002000u + kBlock);
  EXPECT_EQ(state.next_sequence, 8u);
  for (size_t m = 0; m < 2; ++m) {
    MemberJournalScan scan = scan_member_journal(*state.members[m], layout_v4, 0x2002000, kHalf, 7);
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_EQ(scan.records[0].payload, create_f(layout_v4));
  }

  // Two blocks before the end there is room: no checkpoint.
  state.journal_position = 0x2002000 + kHalf - 2 * kBlock;
  // Record and terminator fit exactly here, so the generation stays 2.
  state.commit_journal_record(create_f(layout_v4, "g"));
  EXPECT_EQ(state.checkpoint_generation, 2u);
}

// A v6 pool with the file "f" and the payload of a one-block write to it at the data tail.
struct V6WriteFixture {
  V6WriteFixture() : pool(test::make_formatted_pool({})) {
    pool.s().commit_journal_record(create_payload(layout_v6, "f", kAnyMember, 0, 0x80, kTime));
  }
  std::vector<uint8_t> next_write() {
    CopyOnWriteRecord record;
    record.path = "f";
    record.total_length = kBlock;
    record.new_size = kBlock;
    const uint64_t tail = pool.s().data_tails[0];
    record.extents = {{0, tail, 4096, 0}};
    const auto& roots = pool.s().checksum_roots[0];
    // Uses the page of checksum root 0 that is not in use, or page 0 when there is no root yet.
    const uint8_t page = roots.contains(0) ? 1 - roots.at(0).page : 0;
    record.roots = {{0, 0, page, 99}};
    record.time = kTime;
    return write_payload_cow(layout_v6, record);
  }
  test::FormattedPool pool;
};

TEST(CommitJournalRecord, CheckpointAfterWriteHookOnlyForExactlyOne) {
  // Only the exact value "1" enables the hook: a trailing space, "true" or an empty value leave
  // the generation at 1.
  for (const char* value : {"1 ", "true", ""}) {
    ScopedEnv env("KORVEN_TEST_V6_CHECKPOINT_AFTER_WRITE", value);
    V6WriteFixture f;
    f.pool.s().commit_journal_record(f.next_write());
    EXPECT_EQ(f.pool.s().checkpoint_generation, 1u) << '"' << value << '"';
  }
  ScopedEnv env("KORVEN_TEST_V6_CHECKPOINT_AFTER_WRITE", "1");
  V6WriteFixture f;
  EXPECT_EQ(f.pool.s().checkpoint_generation, 1u);  // the create record took none
  // Each write now checkpoints after the record, so the position lands at the start of the other
  // half: half 1 first, then half 0 again at 0x2000.
  f.pool.s().commit_journal_record(f.next_write());
  EXPECT_EQ(f.pool.s().checkpoint_generation, 2u);
  EXPECT_EQ(f.pool.s().journal_position, 0x2002000u);
  f.pool.s().commit_journal_record(f.next_write());
  EXPECT_EQ(f.pool.s().checkpoint_generation, 3u);
  EXPECT_EQ(f.pool.s().journal_position, 0x2000u);
}

}  // namespace
}  // namespace korven
