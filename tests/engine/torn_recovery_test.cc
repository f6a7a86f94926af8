// Two power cuts in a row: the first tears a commit's record, the open after it starts to zero
// the block where the next record goes, and the second cut tears that zero write. Every later
// open must find the pool where the first cut left it, writable, and able to go on.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/journal/journal_ops.h"
#include "engine/layout/journal_format.h"
#include "engine/state/pool.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/memory_members.h"

namespace korven {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSector = 512;

using test::Contents;
using test::contents;
using test::MemoryMembers;

struct Kind {
  const FormatLayout* layout;
  bool encrypted;
  size_t members;
};

using test::Place;

struct Case {
  Kind kind;
  Place place;
};

std::string case_name(const Case& c) {
  return "V" + std::to_string(c.kind.layout->version) + (c.kind.encrypted ? "Encrypted" : "Plain") +
         std::to_string(c.kind.members) + "Members" + test::place_name(c.place);
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << case_name(c);
}

// A change whose record spans `sectors` sectors, prepared on `pool` before the journal is brought
// to its place: a v6 rename of long paths, or a v4 and v5 write of as many one-block extents at
// member 0's tail as the length takes (flat names are too short for more than two sectors).
struct InFlight {
  std::function<void(Pool&, PoolState&)> run;
  std::function<void(Contents&)> after;  // what the change makes of the contents
};

InFlight prepare_in_flight(Pool& pool, const FormatLayout& layout, uint64_t sectors) {
  if (layout.version == 6) {
    const std::pair<std::string, std::string> names = test::rename_spanning(sectors);
    test::prepare_rename(pool, names.first, names.second);
    return {[names](Pool& p, PoolState&) { p.rename(names.first, names.second, false); },
            [names](Contents& shown) {
              shown.erase(names.first);
              shown[names.second] = {};
            }};
  }
  pool.create_file("w");
  const size_t fixed =
      kRecordHeaderSize +
      write_payload_cow(layout, CopyOnWriteRecord{.path = "w", .extents = {}, .roots = {}}).size();
  const size_t extents = sectors == 1 ? 1 : ((sectors - 1) * kSector - fixed) / 13 + 1;
  return {[&layout, extents, sectors](Pool&, PoolState& s) {
            CopyOnWriteRecord record{.path = "w",
                                     .total_length = static_cast<uint32_t>(extents * kBlock),
                                     .new_size = extents * kBlock,
                                     .extents = {},
                                     .roots = {}};
            for (size_t i = 0; i < extents; ++i) {
              record.extents.push_back(
                  {i * kBlock, s.data_tails[0] + i * kBlock, static_cast<uint32_t>(kBlock), 0});
            }
            const std::vector<uint8_t> payload = write_payload_cow(layout, record);
            const uint64_t length = kRecordHeaderSize + payload.size();
            EXPECT_TRUE(length > (sectors - 1) * kSector && length <= sectors * kSector) << length;
            s.commit_journal_record(payload);
          },
          // Only cuts that keep none of it are run for these versions.
          [](Contents&) {}};
}

// Whose copies a cut tears: member 0's alone (the later members never see that write), or the
// same sectors of every member's.
enum class Cut { first, every };

class DoubleCut : public testing::TestWithParam<Case> {
 protected:
  // Runs the change in flight with its record cut after `stored` sectors on the members `cut`
  // names; returns how many members hold the record whole.
  size_t cut_record(MemoryMembers& members, Pool& pool, const InFlight& change, uint64_t sectors,
                    uint64_t stored, Cut cut) {
    const size_t torn = cut == Cut::first ? 0 : members.count() - 1;
    const uint64_t at = members.state().journal_position;
    members.device(torn).set_plan({.fail_write_to = at, .failing_write_stores = stored * kSector});
    test::expect_error([&] { change.run(pool, members.state()); }, "member image write failed",
                       ErrorCode::io);
    // The members written before the torn one hold the record and its terminator; cut their
    // record's copy at the same sector.
    for (size_t m = 0; m < torn; ++m) {
      members.poke(m, at + stored * kSector, std::vector<uint8_t>(kBlock - stored * kSector, 0));
    }
    if (stored < sectors) return 0;
    return torn + 1;
  }

  // Opens with the zero write at `at` cut after `stored` sectors on the members `cut` names.
  // Returns false when that open wrote nothing there to cut.
  bool cut_zero_write(MemoryMembers& members, uint64_t at, uint64_t stored, Cut cut) {
    const size_t torn = cut == Cut::first ? 0 : members.count() - 1;
    std::vector<std::vector<uint8_t>> earlier;
    for (size_t m = 0; m < torn; ++m) earlier.push_back(members.peek(m, at));
    try {
      members.open([&] {
        members.device(torn).set_plan(
            {.fail_write_to = at, .failing_write_stores = stored * kSector});
      });
      return false;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "member image write failed");
    }
    // The members zeroed before the torn one keep only the same leading sectors of the zeros.
    for (size_t m = 0; m < torn; ++m) {
      members.poke(m, at + stored * kSector,
                   std::vector<uint8_t>(earlier[m].begin() + stored * kSector, earlier[m].end()));
    }
    return true;
  }
};

// Every record length, every first cut that leaves something of the record (v4 and v5: only
// those that keep none of it, as their records here are written by hand), every sector of the
// zero write, on member 0 alone and on every member.
TEST_P(DoubleCut, AZeroWriteCutAfterACutRecordOpensWhereTheFirstCutLeftThePool) {
  const Case c = GetParam();
  const FormatLayout& layout = *c.kind.layout;
  const std::vector<Cut> cuts =
      c.kind.members == 1 ? std::vector<Cut>{Cut::first} : std::vector<Cut>{Cut::first, Cut::every};
  for (uint64_t sectors = 1; sectors <= 5; ++sectors) {
    const uint64_t most_stored = layout.version == 6 ? sectors : sectors - 1;
    for (uint64_t stored = 1; stored <= most_stored; ++stored) {
      for (Cut first : cuts) {
        for (Cut second : cuts) {
          for (uint64_t zeroed = 1; zeroed < kBlock / kSector; ++zeroed) {
            SCOPED_TRACE("record of " + std::to_string(sectors) + " sectors, " +
                         std::to_string(stored) + " stored on " +
                         (first == Cut::first ? "member 0" : "every member") + "; zeros " +
                         std::to_string(zeroed) + " stored on " +
                         (second == Cut::first ? "member 0" : "every member"));
            MemoryMembers members(c.kind.encrypted, c.kind.members, layout);
            Contents before;
            Contents after;
            size_t holders = 0;
            uint64_t at = 0;
            {
              Pool pool = members.open();
              if (test::place_is_reused(c.place)) test::commit_earlier_use(pool, layout);
              const InFlight change = prepare_in_flight(pool, layout, sectors);
              test::bring_journal_to(c.place, members.state(), pool);
              before = contents(pool);
              after = before;
              change.after(after);
              at = members.state().journal_position;
              holders = cut_record(members, pool, change, sectors, stored, first);
            }
            // Some members hold the record whole: that open is read-only and writes nothing.
            if (holders != 0 && holders != members.count()) continue;
            const uint64_t zero_at = holders == 0 ? at : at + kBlock;
            if (!cut_zero_write(members, zero_at, zeroed, second)) continue;

            const Contents& expected = holders == 0 ? before : after;
            try {
              Pool pool = members.open();
              EXPECT_TRUE(contents(pool) == expected);
              EXPECT_TRUE(members.state().writable);
              EXPECT_FALSE(pool.has_incomplete_final_commit());
              pool.create_file("later");
              Pool again = members.open();
              Contents shown = contents(again);
              EXPECT_EQ(shown.erase("later"), 1u);
              EXPECT_TRUE(shown == expected);
              EXPECT_TRUE(members.state().writable);
            } catch (const std::exception& e) {
              ADD_FAILURE() << "refused: " << e.what();
            }
          }
        }
      }
    }
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Kind kind :
       {Kind{&layout_v4, false, 1}, Kind{&layout_v4, false, 2}, Kind{&layout_v5, false, 1},
        Kind{&layout_v5, false, 2}, Kind{&layout_v6, false, 1}, Kind{&layout_v6, true, 1},
        Kind{&layout_v6, false, 2}, Kind{&layout_v6, true, 2}}) {
    for (Place place : {Place::fresh_half_start, Place::reused_half_start, Place::behind_records,
                        Place::behind_records_reused}) {
      cases.push_back({kind, place});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pools, DoubleCut, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return case_name(info.param);
                         });

}  // namespace
}  // namespace korven
