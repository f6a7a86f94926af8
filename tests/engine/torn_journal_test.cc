// A power cut in the middle of a commit's journal write: the record or the terminator stores only
// its first 512-byte sectors on one member. Plain and encrypted pools must both open where the
// cut left them: at their last commit, with the record in flight kept only where every member
// holds it whole.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_pool.h"

namespace korven {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSector = 512;

std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// What a pool shows: every path with "/" for a directory or the file's bytes.
using Contents = std::map<std::string, std::vector<uint8_t>>;

Contents contents(const Pool& pool) {
  Contents shown;
  for (const DirectoryEntry& e : pool.list_entries()) {
    std::vector<uint8_t>& bytes = shown[e.path];
    if (e.metadata.kind == kKindDirectory) {
      bytes = {'/'};
      continue;
    }
    bytes.resize(e.metadata.size);
    pool.read_file(e.path, 0, bytes);
  }
  return shown;
}

// Two memory members laid out as the formatter leaves them (the first block of each journal
// half written as zeros through the member, checkpoint slot 0 of generation 1); each open is a
// fresh state over the same disks, as a new process would have it.
class TwoMembers {
 public:
  explicit TwoMembers(bool encrypted)
      : spec_{&layout_v6, 2, 384 * kMiB, encrypted}, disks_(test::make_pool_disks(spec_)) {
    auto s = test::assemble_memory_pool(spec_, disks_);
    const std::vector<uint8_t> zeros(kBlock, 0);
    for (auto& member : s->members) {
      member->write(0x2000, zeros.data(), kBlock);
      member->write(0x2002000, zeros.data(), kBlock);
    }
    s->root.metadata.creation_time = 1;
    const CheckpointRecord first{1, 1, 0, build_checkpoint_payload(*s)};
    for (auto& member : s->members) write_checkpoint_slot(*member, 0, first, layout_v6);
  }

  // Opens and recovers the members; state() and devices() then belong to this open.
  Pool open() {
    devices_.clear();
    auto s = test::assemble_memory_pool(spec_, disks_, test::wrap_in_failing_devices(devices_));
    s->recover_from_members();
    state_ = s.get();
    return Pool(std::move(s));
  }

  PoolState& state() { return *state_; }
  // Stores zeros over the block at `offset` of every member, as if it had never been written.
  void unwrite_block(uint64_t offset) {
    const std::vector<uint8_t> zeros(kBlock, 0);
    for (auto& disk : disks_) disk->poke(offset, zeros.data(), kBlock);
  }
  test::FailingDevice& device(size_t m) { return *devices_[m]; }

 private:
  test::MemoryPoolSpec spec_;
  std::vector<std::shared_ptr<test::MemoryDisk>> disks_;
  std::vector<test::FailingDevice*> devices_;
  PoolState* state_ = nullptr;
};

struct Change {
  const char* name;
  std::function<void(Pool&)> run;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> list = {
      {"mkdir", [](Pool& p) { p.create_directory("d/e"); }},
      {"create", [](Pool& p) { p.create_file("d/g"); }},
      {"write", [](Pool& p) { p.write_file("d/f", 3000, pattern(6000, 2)); }},
      {"truncate", [](Pool& p) { p.truncate_file("d/f", 100); }},
      {"rename", [](Pool& p) { p.rename("d/f", "h", false); }},
  };
  return list;
}

// What lies where the change in flight writes its record and terminator.
enum class Journal {
  fresh,       // the last commit's terminator, then a block never written
  unwritten,   // two blocks never written: the terminator stored as zeros, not through a cipher
  reused_half  // the half's earlier records, behind the zero block a checkpoint wrote
};

const char* journal_name(Journal journal) {
  return journal == Journal::fresh       ? "FreshHalf"
         : journal == Journal::unwritten ? "NeverWrittenBlocks"
                                         : "ReusedHalf";
}

void PrintTo(Journal journal, std::ostream* out) {
  *out << journal_name(journal);
}

// Commits the history the change in flight follows.
void commit_history(TwoMembers& members, Pool& pool, Journal journal) {
  pool.create_directory("d");
  pool.create_file("d/f");
  pool.write_file("d/f", 0, pattern(5000, 1));
  pool.create_file("x");
  if (journal == Journal::unwritten) members.unwrite_block(members.state().journal_position);
  if (journal == Journal::reused_half) {
    // Back to half 0, whose blocks still hold the records above.
    members.state().take_checkpoint();
    members.state().take_checkpoint();
  }
}

enum class Torn { record, terminator };

// Where a pool opened after the cut stands.
struct Opened {
  Contents shown;
  bool writable = false;
  bool diverged = false;
};

// Runs `change` with the write of its record or terminator on member `m` storing only its
// first `sectors` sectors, then opens the members again.
Opened open_after_cut(bool encrypted, Journal journal, const Change& change, size_t m, Torn torn,
                      uint64_t sectors) {
  TwoMembers members(encrypted);
  {
    Pool pool = members.open();
    commit_history(members, pool, journal);
    const uint64_t record_at = members.state().journal_position;
    members.device(m).set_plan(
        {.fail_write_to = torn == Torn::record ? record_at : record_at + kBlock,
         .failing_write_stores = sectors * kSector});
    test::expect_error([&] { change.run(pool); }, "member image write failed", ErrorCode::io);
  }
  Opened opened;
  try {
    Pool pool = members.open();
    opened.shown = contents(pool);
    opened.writable = members.state().writable;
    opened.diverged = pool.has_incomplete_final_commit();
    if (opened.writable) {
      // The journal goes on behind what the cut left.
      pool.create_file("later");
      Pool again = members.open();
      EXPECT_EQ(contents(again).count("later"), 1u);
      EXPECT_TRUE(members.state().writable);
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the pool does not open: " << e.what();
  }
  return opened;
}

// What the pool shows before and after `change`, from a run without a cut.
std::pair<Contents, Contents> contents_around(Journal journal, const Change& change) {
  TwoMembers members(false);
  Pool pool = members.open();
  commit_history(members, pool, journal);
  Contents before = contents(pool);
  change.run(pool);
  return {before, contents(pool)};
}

class TornJournalWrite : public testing::TestWithParam<Journal> {};

// Member 0 is written first: a cut there leaves member 1 without the record, so the pool opens
// read-only before the change, unless not even the record's first sector was stored. A cut on
// member 1 leaves the record whole on both (these records are shorter than a sector), unless
// again none of it was stored.
TEST_P(TornJournalWrite, EveryCutOpensAtTheLastCommitOnPlainAndEncryptedPoolsAlike) {
  const Journal journal = GetParam();
  for (const Change& change : changes()) {
    const auto [before, after] = contents_around(journal, change);
    for (size_t m : {0, 1}) {
      for (Torn torn : {Torn::record, Torn::terminator}) {
        for (uint64_t sectors = 0; sectors < kBlock / kSector; ++sectors) {
          // Whether the record reached member 0 but not member 1.
          const bool nothing_stored = torn == Torn::record && sectors == 0;
          const bool diverged = m == 0 ? !nothing_stored : nothing_stored;
          for (bool encrypted : {false, true}) {
            SCOPED_TRACE(std::string(change.name) + " member " + std::to_string(m) +
                         (torn == Torn::record ? " record" : " terminator") + " sectors " +
                         std::to_string(sectors) + (encrypted ? " encrypted" : " plain"));
            const Opened opened = open_after_cut(encrypted, journal, change, m, torn, sectors);
            EXPECT_EQ(opened.diverged, diverged);
            EXPECT_EQ(opened.writable, !diverged);
            EXPECT_TRUE(opened.shown == (m == 1 && !diverged ? after : before));
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Journals, TornJournalWrite,
                         testing::Values(Journal::fresh, Journal::unwritten, Journal::reused_half),
                         [](const testing::TestParamInfo<Journal>& info) {
                           return journal_name(info.param);
                         });

}  // namespace
}  // namespace korven
