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

#include "common/le.h"
#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/journal/journal_ops.h"
#include "engine/journal/journal_record.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_members.h"
#include "tests/support/engine/memory_pool.h"

namespace korven {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSector = 512;

using test::Contents;
using test::contents;
using test::create_parents;
using test::long_path;
using test::MemoryMembers;
using test::pattern;
using test::prepare_rename;
using test::rename_spanning;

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
void commit_history(MemoryMembers& members, Pool& pool, Journal journal) {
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
  MemoryMembers members(encrypted);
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
  MemoryMembers members(false);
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

// Records longer than a sector: a power cut can store any leading sectors of them, and a
// terminator can land partly over a longer record of a reused half's earlier use.

// Which members' copies of the write in flight the cut tears.
enum class Cut {
  first,  // member 0's: the commit ends there, later members never see the record
  last,   // the last member's: the members before it hold the record and its terminator
  all     // the last member's, and the same sectors of every earlier member's copy
};

struct LongCut {
  size_t member_count;
  bool encrypted;
  Cut cut;
};

std::string long_cut_name(const LongCut& c) {
  return std::to_string(c.member_count) + "Members" + (c.encrypted ? "Encrypted" : "Plain") +
         (c.cut == Cut::first  ? "CutFirst"
          : c.cut == Cut::last ? "CutLast"
                               : "CutAll");
}

void PrintTo(const LongCut& c, std::ostream* out) {
  *out << long_cut_name(c);
}

class TornLongJournalWrite : public testing::TestWithParam<LongCut> {
 protected:
  // Opens the members after the cut and checks where the pool stands: `holders` members hold
  // the record in flight whole (its change shown only when all do, read-only when some do).
  void expect_open(MemoryMembers& members, size_t holders, const Contents& before,
                   const Contents& after) {
    const bool diverged = holders != 0 && holders != members.count();
    const Contents& expected = holders == members.count() ? after : before;
    try {
      Pool pool = members.open();
      EXPECT_TRUE(contents(pool) == expected);
      EXPECT_EQ(pool.has_incomplete_final_commit(), diverged);
      EXPECT_EQ(members.state().writable, !diverged);
      if (diverged) return;
      pool.create_file("later");
      Pool again = members.open();
      Contents shown = contents(again);
      EXPECT_EQ(shown.erase("later"), 1u);
      EXPECT_TRUE(shown == expected);
      EXPECT_TRUE(members.state().writable);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the pool does not open: " << e.what();
    }
  }
};

// The record in flight spans 1 to 5 sectors and the cut stores 0 to 8 sectors of its block;
// behind it lies the last commit's terminator. What reached a member as a whole record (all its
// sectors: the rest of its block is zero anyway) counts as held; a shorter part as not held.
TEST_P(TornLongJournalWrite, ARecordCutAfterAnySectorOpensAtTheLastCommit) {
  const LongCut c = GetParam();
  const size_t torn = c.cut == Cut::first ? 0 : c.member_count - 1;
  for (uint64_t sectors = 1; sectors <= 5; ++sectors) {
    // Named, not bound: the lambdas below capture them.
    const std::pair<std::string, std::string> names = rename_spanning(sectors);
    const std::string& from = names.first;
    const std::string& to = names.second;
    for (uint64_t stored = 0; stored <= kBlock / kSector; ++stored) {
      SCOPED_TRACE("record of " + std::to_string(sectors) + " sectors, " + std::to_string(stored) +
                   " stored");
      MemoryMembers members(c.encrypted, c.member_count);
      Contents before;
      {
        Pool pool = members.open();
        prepare_rename(pool, from, to);
        before = contents(pool);
        const uint64_t at = members.state().journal_position;
        members.device(torn).set_plan(
            {.fail_write_to = at, .failing_write_stores = stored * kSector});
        test::expect_error([&] { pool.rename(from, to, false); }, "member image write failed",
                           ErrorCode::io);
        if (c.cut == Cut::all) {
          const std::vector<uint8_t> zeros(kBlock - stored * kSector, 0);
          for (size_t m = 0; m < torn; ++m) members.poke(m, at + stored * kSector, zeros);
        }
      }
      Contents after = before;
      after.erase(from);
      after[to] = {};
      const bool whole = stored >= sectors;
      const size_t holders = whole ? torn + 1 : c.cut == Cut::all ? 0 : torn;
      expect_open(members, holders, before, after);
    }
  }
}

// The terminator behind a short record lands over a record of 1 to 8 sectors that the half held
// before a checkpoint brought it back; the cut stores 1 to 7 of its sectors.
TEST_P(TornLongJournalWrite, ATerminatorCutOverAnEarlierRecordOpensAtTheLastCommit) {
  const LongCut c = GetParam();
  const size_t torn = c.cut == Cut::first ? 0 : c.member_count - 1;
  for (uint64_t sectors = 1; sectors <= kBlock / kSector; ++sectors) {
    for (uint64_t stored = 1; stored < kBlock / kSector; ++stored) {
      SCOPED_TRACE("earlier record of " + std::to_string(sectors) + " sectors, " +
                   std::to_string(stored) + " stored");
      MemoryMembers members(c.encrypted, c.member_count);
      Contents before;
      {
        Pool pool = members.open();
        pool.create_file("f");
        members.state().take_checkpoint();
        members.state().take_checkpoint();  // back in half 0, over the record above
        before = contents(pool);
        // What the half's earlier use left behind the block the next record takes: a record
        // numbered below this use's first, of the chosen length.
        const uint64_t earlier_at = members.state().journal_position + kBlock;
        const std::vector<uint8_t> earlier = frame_journal_record(
            1, pattern(sectors * kSector - 40 - kRecordHeaderSize, 9), layout_v6);
        std::vector<std::vector<uint8_t>> stored_earlier;
        for (size_t m = 0; m < members.count(); ++m) {
          members.state().members[m]->write(earlier_at, earlier.data(), earlier.size());
          stored_earlier.push_back(members.peek(m, earlier_at));
        }
        members.device(torn).set_plan(
            {.fail_write_to = earlier_at, .failing_write_stores = stored * kSector});
        test::expect_error([&] { pool.create_file("t"); }, "member image write failed",
                           ErrorCode::io);
        if (c.cut == Cut::all) {
          for (size_t m = 0; m < torn; ++m) {
            members.poke(m, earlier_at + stored * kSector,
                         std::vector<uint8_t>(stored_earlier[m].begin() + stored * kSector,
                                              stored_earlier[m].end()));
          }
        }
      }
      Contents after = before;
      after["t"] = {};
      expect_open(members, torn + 1, before, after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pools, TornLongJournalWrite,
    testing::Values(LongCut{1, false, Cut::first}, LongCut{1, true, Cut::first},
                    LongCut{2, false, Cut::first}, LongCut{2, true, Cut::first},
                    LongCut{2, false, Cut::last}, LongCut{2, true, Cut::last},
                    LongCut{2, false, Cut::all}, LongCut{2, true, Cut::all}),
    [](const testing::TestParamInfo<LongCut>& info) { return long_cut_name(info.param); });

// v4 and v5 records pass a sector only for renames of two long flat names; a cut of such a
// record opens as in v6.
TEST(TornJournalWrite, AVersion4Or5RenameCutAfterItsFirstSectorOpensAtTheLastCommit) {
  const std::string from(250, 'o');
  const std::string to(250, 'n');
  for (const FormatLayout* layout : {&layout_v4, &layout_v5}) {
    for (const Cut cut : {Cut::first, Cut::last, Cut::all}) {
      SCOPED_TRACE("v" + std::to_string(layout->version) + " cut " +
                   std::to_string(static_cast<int>(cut)));
      MemoryMembers members(false, 2, *layout);
      const size_t torn = cut == Cut::first ? 0 : 1;
      uint64_t at = 0;
      {
        Pool pool = members.open();
        pool.create_file(from);
        at = members.state().journal_position;
        members.device(torn).set_plan({.fail_write_to = at, .failing_write_stores = kSector});
        test::expect_error([&] { pool.rename(from, to, false); }, "member image write failed",
                           ErrorCode::io);
        if (cut == Cut::all)
          members.poke(0, at + kSector, std::vector<uint8_t>(kBlock - kSector, 0));
      }
      Pool pool = members.open();
      const bool diverged = cut == Cut::last;
      EXPECT_EQ(pool.has_incomplete_final_commit(), diverged);
      EXPECT_EQ(members.state().writable, !diverged);
      EXPECT_EQ(members.state().files.count(from), 1u);
      EXPECT_EQ(members.state().files.count(to), 0u);
      if (!diverged) pool.create_file("later");
    }
  }
}

// Opens a one-member pool whose last three records (creates of three-sector paths, the first at
// `first`) `damage` changed, and expects the damage to refuse the pool.
void expect_damage_refuses(
    bool encrypted, const std::function<void(MemoryMembers&, PoolMember&, uint64_t)>& damage) {
  const std::string path = long_path('a', 'f', 1000);
  MemoryMembers members(encrypted, 1);
  {
    Pool pool = members.open();
    create_parents(pool, path);
    const uint64_t first = members.state().journal_position;
    for (const char* last : {"1", "2", "3"})
      pool.create_file(path.substr(0, path.size() - 1) + last);
    damage(members, *members.state().members[0], first);
  }
  test::expect_error([&] { members.open(); }, "v4 journal contains a damaged record",
                     ErrorCode::corrupt);
}

// Damage that no power cut leaves still refuses the pool. Records are changed through the member
// (so an encrypted member stores them encrypted), sectors stored as zeros on the disk.
TEST(TornJournalWrite, DamageNoCutLeavesStillRefuses) {
  const auto flip = [](PoolMember& member, uint64_t at, uint64_t byte) {
    std::vector<uint8_t> block(kBlock);
    member.read_journal(at, block.data(), kBlock);
    block[byte] ^= 0x40;
    member.write(at, block.data(), kBlock);
  };
  const auto renumber = [](PoolMember& member, uint64_t at, uint64_t sequence) {
    std::vector<uint8_t> block(kBlock);
    member.read_journal(at, block.data(), kBlock);
    const std::vector<uint8_t> payload(block.begin() + kRecordHeaderSize,
                                       block.begin() + get_u32(block.data(), kRecordLengthOffset));
    block = frame_journal_record(sequence, payload, layout_v6);
    member.write(at, block.data(), kBlock);
  };
  const std::vector<uint8_t> zero_sectors(kBlock - kSector, 0);
  using Damage = std::function<void(MemoryMembers&, PoolMember&, uint64_t)>;
  const std::vector<std::pair<const char*, Damage>> damages = {
      {"a byte flipped in the last record's second sector",
       [&](MemoryMembers&, PoolMember& m, uint64_t first) { flip(m, first + 2 * kBlock, 700); }},
      {"a byte flipped in a record with more behind it",
       [&](MemoryMembers&, PoolMember& m, uint64_t first) { flip(m, first + kBlock, 700); }},
      {"the last record numbered one too high",
       [&](MemoryMembers& members, PoolMember& m, uint64_t first) {
         renumber(m, first + 2 * kBlock, members.state().next_sequence);
       }},
      {"a cut-short last record numbered one too high",
       [&](MemoryMembers& members, PoolMember& m, uint64_t first) {
         renumber(m, first + 2 * kBlock, members.state().next_sequence);
         members.poke(0, first + 2 * kBlock + kSector, zero_sectors);
       }},
      {"a cut-short record with the journal going on behind it",
       [&](MemoryMembers& members, PoolMember&, uint64_t first) {
         members.poke(0, first + kBlock + kSector, zero_sectors);
       }},
      {"a record whose first sector is zero with the journal going on behind it",
       [&](MemoryMembers& members, PoolMember&, uint64_t first) {
         members.poke(0, first + kBlock, std::vector<uint8_t>(kSector, 0));
       }},
      {"a record's sectors stored as zeros with the journal going on behind it",
       [&](MemoryMembers& members, PoolMember&, uint64_t first) {
         members.poke(0, first + kBlock, std::vector<uint8_t>(3 * kSector, 0));
       }},
      {"a record's whole block stored as zeros with the journal going on behind it",
       [&](MemoryMembers& members, PoolMember&, uint64_t first) {
         members.poke(0, first + kBlock, std::vector<uint8_t>(kBlock, 0));
       }},
  };
  for (bool encrypted : {false, true}) {
    for (const auto& [name, damage] : damages) {
      SCOPED_TRACE(std::string(name) + (encrypted ? " encrypted" : " plain"));
      expect_damage_refuses(encrypted, damage);
    }
  }
}

// Where another member holds the record whole, a torn copy must hold that record's beginning.
TEST(TornJournalWrite, ATornCopyThatDiffersFromTheWholeOneRefuses) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::pair<std::string, std::string> names = rename_spanning(4);
    const std::string& from = names.first;
    const std::string& to = names.second;
    MemoryMembers members(encrypted, 2);
    {
      Pool pool = members.open();
      prepare_rename(pool, from, to);
      const uint64_t at = members.state().journal_position;
      members.device(1).set_plan({.fail_write_to = at, .failing_write_stores = 2 * kSector});
      test::expect_error([&] { pool.rename(from, to, false); }, "member image write failed",
                         ErrorCode::io);
      // Member 1's copy holds two sectors: change a byte of the second.
      members.device(1).set_plan({});
      std::vector<uint8_t> block(kBlock);
      PoolMember& member = *members.state().members[1];
      member.read_journal(at, block.data(), kBlock);
      block[kSector + 10] ^= 1;
      member.write(at, block.data(), kBlock);
      members.poke(1, at + 2 * kSector, std::vector<uint8_t>(kBlock - 2 * kSector, 0));
    }
    test::expect_error([&] { members.open(); }, "v4 journal copies disagree", ErrorCode::corrupt);
  }
}

// A writable open leaves zeros where the next record goes, so that a cut of that record can be
// told from damage again.
TEST(TornJournalWrite, AWritableOpenZeroesWhatACutLeftWhereTheNextRecordGoes) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::pair<std::string, std::string> names = rename_spanning(5);
    const std::string& from = names.first;
    const std::string& to = names.second;
    MemoryMembers members(encrypted, 1);
    uint64_t at = 0;
    {
      Pool pool = members.open();
      prepare_rename(pool, from, to);
      at = members.state().journal_position;
      members.device(0).set_plan({.fail_write_to = at, .failing_write_stores = 3 * kSector});
      test::expect_error([&] { pool.rename(from, to, false); }, "member image write failed",
                         ErrorCode::io);
    }
    ASSERT_NE(members.peek(0, at), std::vector<uint8_t>(kBlock, 0));
    Pool pool = members.open();
    EXPECT_EQ(members.state().journal_position, at);
    std::vector<uint8_t> block(kBlock);
    members.state().members[0]->read_journal(at, block.data(), kBlock);
    EXPECT_EQ(block, std::vector<uint8_t>(kBlock, 0));
  }
}

}  // namespace
}  // namespace korven
