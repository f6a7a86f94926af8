// A record that a medium fault stored as zeros, beside the plain case of one in the middle of a
// half: the first record of a half a checkpoint just switched to (its first sector or its whole
// block, on the disk or as zero plaintext through an encrypted member), and records at the end
// of a half, where the block behind the terminator belongs to the other half.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/journal/journal_record.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/memory_members.h"

namespace korven {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSector = 512;

using test::MemoryMembers;

struct Kind {
  const FormatLayout* layout;
  bool encrypted;
  size_t members;
};

std::string kind_name(const Kind& k) {
  return "v" + std::to_string(k.layout->version) + (k.encrypted ? " encrypted " : " plain ") +
         std::to_string(k.members);
}

const Kind kKinds[] = {{&layout_v4, false, 1}, {&layout_v4, false, 2}, {&layout_v5, false, 1},
                       {&layout_v5, false, 2}, {&layout_v6, false, 1}, {&layout_v6, false, 2},
                       {&layout_v6, true, 1},  {&layout_v6, true, 2}};

// A file name whose create record spans three sectors in v6 (one in v4 and v5).
std::string spanning_name(const FormatLayout& layout, char c) {
  return layout.version == 6 ? test::long_path(c, c, 1000) : std::string(250, c);
}

// The half's first record, right after a checkpoint switched halves (to a half never used or to
// one whose earlier records lie behind its first block), zeroed on member 0 with two records
// behind it: its first sector or its whole block, stored as zeros on the disk or (encrypted)
// written as zero plaintext through the member, which stores ciphertext that is not zero.
TEST(ZeroedRecord, TheFirstRecordOfAHalfACheckpointSwitchedToRefuses) {
  for (const Kind& kind : kKinds) {
    for (bool reused : {false, true}) {
      for (uint64_t sectors : {uint64_t{1}, kBlock / kSector}) {
        for (bool through_member : {false, true}) {
          if (through_member && !kind.encrypted) continue;  // the same bytes as on the disk
          SCOPED_TRACE(kind_name(kind) + (reused ? " reused half, " : " fresh half, ") +
                       std::to_string(sectors) + " sector(s) zeroed" +
                       (through_member ? " through the member" : " on the disk"));
          const FormatLayout& layout = *kind.layout;
          MemoryMembers members(kind.encrypted, kind.members, layout);
          {
            Pool pool = members.open();
            if (layout.version == 6) test::create_parents(pool, spanning_name(layout, 'a'));
            if (reused) {
              test::commit_earlier_use(pool, layout);
              members.state().take_checkpoint();
            }
            members.state().take_checkpoint();
            const uint64_t start = members.state().journal_position;
            ASSERT_EQ(start, journal_half_start(members.state().journal_half));
            pool.create_file(spanning_name(layout, 'a'));
            pool.create_file("b");
            pool.create_file("c");
            const std::vector<uint8_t> zeros(sectors * kSector, 0);
            if (through_member) {
              members.state().members[0]->write(start, zeros.data(), zeros.size());
            } else {
              members.poke(0, start, zeros);
            }
          }
          test::expect_error([&] { members.open(); }, "v4 journal contains a damaged record",
                             ErrorCode::corrupt);
        }
      }
    }
  }
}

// A half filled up to the last block a record may take. The scan ends at the terminator in the
// half's last block and reads nothing of the other half, even where that half begins with a
// record numbered one above the next one; a record stored as zeros in front of the last one
// refuses.
TEST(ZeroedRecord, NearTheEndOfAHalf) {
  for (const Kind& kind : {Kind{&layout_v4, false, 1}, Kind{&layout_v6, true, 1}}) {
    SCOPED_TRACE(kind_name(kind));
    const FormatLayout& layout = *kind.layout;
    MemoryMembers members(kind.encrypted, kind.members, layout);
    uint64_t last = 0;
    {
      Pool pool = members.open();
      PoolState& s = members.state();
      const uint64_t end = journal_half_start(s.journal_half) + kJournalHalfSize;
      for (int i = 0; s.journal_position + 2 * kBlock <= end; ++i) {
        if (i % 2 == 0) {
          pool.create_file("f");
        } else {
          pool.remove("f");
        }
      }
      last = s.journal_position - kBlock;
      ASSERT_EQ(last, end - 2 * kBlock);
      const std::vector<uint8_t> record = frame_journal_record(s.next_sequence + 1, {1}, layout);
      for (auto& member : s.members) {
        member->write(journal_half_start(1 - s.journal_half), record.data(), record.size());
      }
    }
    {
      Pool pool = members.open();
      EXPECT_TRUE(members.state().writable);
    }
    members.poke(0, last - kBlock, std::vector<uint8_t>(kBlock, 0));
    test::expect_error([&] { members.open(); }, "v4 journal contains a damaged record",
                       ErrorCode::corrupt);
  }
}

}  // namespace
}  // namespace korven
