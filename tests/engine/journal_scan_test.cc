#include "engine/journal/journal_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/le.h"
#include "engine/error.h"
#include "engine/journal/journal_record.h"
#include "engine/layout/format_layout.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/gcc_false_positive.h"

namespace korven {
namespace {

constexpr uint64_t kMemberSize = 384 * kMiB;  // sparse in memory

std::vector<uint8_t> payload_of(int i) {
  std::vector<uint8_t> payload = {static_cast<uint8_t>(1 + i % 5)};
  KORVEN_GCC_FALSE_POSITIVE(
      "-Warray-bounds",
      KORVEN_GCC_FALSE_POSITIVE("-Wstringop-overread",
                                payload.resize(1 + 7 * i, static_cast<uint8_t>(0xC0 + i))));
  return payload;
}

// One member over a memory disk, with helpers that put records where a commit would.
class JournalScanTest : public testing::Test {
 protected:
  JournalScanTest()
      : disk_(std::make_shared<test::MemoryDisk>(kMemberSize)),
        member_(std::make_unique<test::MemoryDevice>(disk_), false) {}

  // Writes `count` framed records from `position` on, sequences from `first_sequence`, and
  // returns the position behind the last one. No terminator is written.
  uint64_t put_records(const FormatLayout& layout, uint64_t position, uint64_t first_sequence,
                       int count) {
    for (int i = 0; i < count; ++i) {
      const std::vector<uint8_t> record =
          frame_journal_record(first_sequence + i, payload_of(i), layout);
      disk_->poke(position, record.data(), record.size());
      position += record.size();
    }
    return position;
  }

  MemberJournalScan scan(const FormatLayout& layout, uint64_t start, uint64_t length,
                         uint64_t first_sequence) {
    return scan_member_journal(member_, layout, start, length, first_sequence);
  }

  std::shared_ptr<test::MemoryDisk> disk_;
  PoolMember member_;
};

const FormatLayout* const kAllLayouts[] = {&layout_v1, &layout_v2, &layout_v3,
                                           &layout_v4, &layout_v5, &layout_v6};

TEST_F(JournalScanTest, EmptyAreaHasNoRecordsAndNoDamage) {
  for (const FormatLayout* layout : kAllLayouts) {
    const MemberJournalScan result = scan(*layout, layout->journal_offset, layout->journal_size, 1);
    EXPECT_TRUE(result.records.empty());
    EXPECT_FALSE(result.damaged_tail);
  }
}

TEST_F(JournalScanTest, ReadsBackWhatWasFramedAndStopsAtTheTerminator) {
  for (const FormatLayout* layout : kAllLayouts) {
    SCOPED_TRACE(layout->version);
    // v4 to v6 scan a half from the checkpoint's sequence; older versions the area from 1.
    const bool halves = layout->version >= 4;
    const uint64_t start = halves ? journal_half_start(1) : layout->journal_offset;
    const uint64_t length = halves ? kJournalHalfSize : layout->journal_size;
    const uint64_t first = halves ? 77 : 1;
    const uint64_t end = put_records(*layout, start, first, 3);
    // A stale record behind the terminator is never looked at.
    put_records(*layout, end + journal_unit_size(*layout), first + 3, 1);

    const MemberJournalScan result = scan(*layout, start, length, first);
    EXPECT_FALSE(result.damaged_tail);
    ASSERT_EQ(result.records.size(), 3u);
    uint64_t position = start;
    for (int i = 0; i < 3; ++i) {
      const JournalRecord& record = result.records[i];
      EXPECT_EQ(record.payload, payload_of(i));
      // The record's own bytes; a block's zero fill behind them is not kept.
      const std::vector<uint8_t> framed = frame_journal_record(first + i, payload_of(i), *layout);
      EXPECT_EQ(record.stored,
                std::vector<uint8_t>(framed.begin(), framed.begin() + 20 + 7 * i + 1));
      EXPECT_EQ(record.stored, disk_->peek(position, record.stored.size()));
      position += framed.size();
    }
    disk_ = std::make_shared<test::MemoryDisk>(kMemberSize);
    member_.device = std::make_unique<test::MemoryDevice>(disk_);
  }
}

TEST_F(JournalScanTest, RecordWithoutPayloadHasAnEmptyPayload) {
  disk_->poke(8192, frame_journal_record(1, {}, layout_v2).data(), 4096);
  const MemberJournalScan result = scan(layout_v2, 8192, layout_v2.journal_size, 1);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_TRUE(result.records[0].payload.empty());
}

// One kind of damage: what it does to the third record of a journal.
struct Damage {
  const char* name;
  void (*apply)(std::vector<uint8_t>& record);
  bool reframe;  // recompute the checksum afterwards, so only the named fault remains
};

void restamp(std::vector<uint8_t>& record) {
  put_u32(record.data(), kRecordChecksumOffset,
          journal_record_checksum(record.data(), record.size()));
}

TEST_F(JournalScanTest, EachDamageEndsTheScanBehindTheGoodRecords) {
  const std::vector<Damage> damages = {
      {"bad magic", [](std::vector<uint8_t>& r) { r[3] = '9'; }, true},
      {"other version's magic", [](std::vector<uint8_t>& r) { r[3] = '5'; }, true},
      {"bad checksum", [](std::vector<uint8_t>& r) { r[20] ^= 0x01; }, false},
      {"checksum field changed", [](std::vector<uint8_t>& r) { r[16] ^= 0x80; }, false},
      {"sequence ahead", [](std::vector<uint8_t>& r) { put_u64(r.data(), 8, 5); }, true},
      {"length below 20", [](std::vector<uint8_t>& r) { put_u32(r.data(), 4, 19); }, true},
      {"length above the block", [](std::vector<uint8_t>& r) { put_u32(r.data(), 4, 4097); }, true},
      {"length above the area", [](std::vector<uint8_t>& r) { put_u32(r.data(), 4, ~0u); }, true},
      {"non-zero byte behind the length", [](std::vector<uint8_t>& r) { r[4095] = 1; }, true},
      {"length shortened over the payload",
       [](std::vector<uint8_t>& r) { put_u32(r.data(), 4, 21); }, true},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    disk_ = std::make_shared<test::MemoryDisk>(kMemberSize);
    member_.device = std::make_unique<test::MemoryDevice>(disk_);
    const uint64_t start = journal_half_start(0);
    // Records 2 and 3 are good; the third is framed as record 4 and then damaged.
    const uint64_t third = put_records(layout_v6, start, 2, 2);
    std::vector<uint8_t> record = frame_journal_record(4, payload_of(2), layout_v6);
    damage.apply(record);
    if (damage.reframe) restamp(record);
    disk_->poke(third, record.data(), record.size());

    const MemberJournalScan result = scan(layout_v6, start, kJournalHalfSize, 2);
    EXPECT_TRUE(result.damaged_tail);
    ASSERT_EQ(result.records.size(), 2u);
    EXPECT_EQ(result.records[1].payload, payload_of(1));
  }
}

TEST_F(JournalScanTest, IntactRecordOfAnEarlierUseEndsAReusedHalf) {
  // A half reused after a checkpoint, where a crash came between a commit's record and its
  // terminator: the records of the half's earlier use carry lower sequences.
  const uint64_t start = journal_half_start(0);
  put_records(layout_v5, start, 10, 4);
  const uint64_t end = put_records(layout_v5, start, 40, 2);
  EXPECT_EQ(end, start + 2 * 4096);
  MemberJournalScan result = scan(layout_v5, start, kJournalHalfSize, 40);
  EXPECT_FALSE(result.damaged_tail);
  EXPECT_EQ(result.records.size(), 2u);

  // A higher sequence, or a lower one that is not an intact record, is still damage.
  put_records(layout_v5, end, 43, 1);
  result = scan(layout_v5, start, kJournalHalfSize, 40);
  EXPECT_TRUE(result.damaged_tail);
  EXPECT_EQ(result.records.size(), 2u);
  put_records(layout_v5, end, 12, 1);
  const uint8_t flipped = 0x5A;
  disk_->poke(end + 30, &flipped, 1);
  result = scan(layout_v5, start, kJournalHalfSize, 40);
  EXPECT_TRUE(result.damaged_tail);

  // The single areas of v1 to v3 are never reused: a lower sequence there is damage.
  put_records(layout_v3, 8192, 5, 2);
  put_records(layout_v3, 8192, 9, 1);
  result = scan(layout_v3, 8192, layout_v3.journal_size, 9);
  EXPECT_TRUE(result.damaged_tail);
  EXPECT_EQ(result.records.size(), 1u);
}

TEST_F(JournalScanTest, LowerSequenceInTheMiddleOfTheCurrentUseIsDamage) {
  // The half's current use began at 40 and wrote 40 to 47; the block of 45 was lost and holds
  // something intact but older. Each case must end as damage behind 40 to 44, never as a clean
  // end that would drop what follows.
  struct Case {
    const char* name;
    uint64_t in_lost_block;    // sequence of the intact record found where 45 should be
    uint64_t behind_position;  // blocks behind the lost one where the current use goes on
    uint64_t behind_sequence;
  };
  const std::vector<Case> cases = {
      {"a record of this use out of order", 41, 0, 0},
      {"a leftover with the next record right behind it", 12, 1, 46},
      {"a leftover with the current use further on", 12, 2, 47},
      {"a leftover with the current use in the half's last block", 12, 8191 - 5, 46},
  };
  const uint64_t start = journal_half_start(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disk_ = std::make_shared<test::MemoryDisk>(kMemberSize);
    member_.device = std::make_unique<test::MemoryDevice>(disk_);
    put_records(layout_v6, start, 10, 8);  // the earlier use
    const uint64_t lost = put_records(layout_v6, start, 40, 5);
    put_records(layout_v6, lost, c.in_lost_block, 1);
    if (c.behind_position != 0) {
      put_records(layout_v6, lost + 4096 * c.behind_position, c.behind_sequence, 1);
    }

    const MemberJournalScan result = scan(layout_v6, start, kJournalHalfSize, 40);
    EXPECT_TRUE(result.damaged_tail);
    EXPECT_EQ(result.records.size(), 5u);
  }
}

TEST_F(JournalScanTest, FirstUnitDamagedYieldsNoRecords) {
  const uint8_t junk[4] = {'K', 'J', 'R', '3'};
  disk_->poke(8192, junk, sizeof(junk));
  const MemberJournalScan result = scan(layout_v2, 8192, layout_v2.journal_size, 1);
  EXPECT_TRUE(result.damaged_tail);
  EXPECT_TRUE(result.records.empty());
}

TEST_F(JournalScanTest, BlockJournalThatFillsItsAreaStopsCleanly) {
  // Four blocks of area, four records: no room for a terminator, and that is not damage.
  put_records(layout_v4, 8192, 1, 4);
  put_records(layout_v4, 8192 + 4 * 4096, 5, 1);  // just outside the area
  const MemberJournalScan result = scan(layout_v4, 8192, 4 * 4096, 1);
  EXPECT_FALSE(result.damaged_tail);
  EXPECT_EQ(result.records.size(), 4u);
}

TEST_F(JournalScanTest, V1RecordsPackedToTheAreaEnd) {
  // payload_of(0..2) frame to 21, 28 and 35 bytes.
  const uint64_t end = put_records(layout_v1, 8192, 1, 3);
  ASSERT_EQ(end - 8192, 84u);

  const MemberJournalScan exact = scan(layout_v1, 8192, 84, 1);
  EXPECT_FALSE(exact.damaged_tail);
  EXPECT_EQ(exact.records.size(), 3u);

  // One byte short: the last record runs past the area's end.
  const MemberJournalScan cut = scan(layout_v1, 8192, 83, 1);
  EXPECT_TRUE(cut.damaged_tail);
  EXPECT_EQ(cut.records.size(), 2u);

  // Fewer than 20 bytes left: the area is used up, however the bytes behind look.
  const uint8_t junk[19] = {'K', 'J', 'R', '1', 0xFF};
  disk_->poke(end, junk, sizeof(junk));
  const MemberJournalScan tail = scan(layout_v1, 8192, 84 + 19, 1);
  EXPECT_FALSE(tail.damaged_tail);
  EXPECT_EQ(tail.records.size(), 3u);
}

TEST_F(JournalScanTest, V1RecordLongerThanABlockIsValid) {
  std::vector<uint8_t> payload(6000, 0x42);
  payload[0] = 2;
  const std::vector<uint8_t> record = frame_journal_record(1, payload, layout_v1);
  disk_->poke(8192, record.data(), record.size());
  // A short record behind it is read into what the long one left.
  put_records(layout_v1, 8192 + record.size(), 2, 1);
  const MemberJournalScan result = scan(layout_v1, 8192, layout_v1.journal_size, 1);
  EXPECT_FALSE(result.damaged_tail);
  ASSERT_EQ(result.records.size(), 2u);
  EXPECT_EQ(result.records[0].payload, payload);
  EXPECT_EQ(result.records[0].stored.size(), 6020u);
  EXPECT_EQ(result.records[1].stored, frame_journal_record(2, payload_of(0), layout_v1));
}

TEST_F(JournalScanTest, V1ChecksumCoversTheWholeRecord) {
  std::vector<uint8_t> record = frame_journal_record(1, payload_of(3), layout_v1);
  record.back() ^= 0xFF;  // a byte beyond the first 20
  disk_->poke(8192, record.data(), record.size());
  const MemberJournalScan result = scan(layout_v1, 8192, layout_v1.journal_size, 1);
  EXPECT_TRUE(result.damaged_tail);
  EXPECT_TRUE(result.records.empty());
}

TEST(JournalScanFailure, MemberReadErrorsPropagate) {
  auto disk = std::make_shared<test::MemoryDisk>(kMemberSize);
  const std::vector<uint8_t> record = frame_journal_record(1, payload_of(1), layout_v3);
  disk->poke(8192, record.data(), record.size());
  PoolMember member(std::make_unique<test::FailingDevice>(
                        std::make_unique<test::MemoryDevice>(disk), test::FailurePlan{2, 0, 0}),
                    false);
  try {
    scan_member_journal(member, layout_v3, 8192, layout_v3.journal_size, 1);
    ADD_FAILURE() << "the failed read was swallowed";
  } catch (const Error& e) {
    EXPECT_EQ(e.code, ErrorCode::io);
    EXPECT_STREQ(e.what(), "member image read failed");
  }
}

// A fault that zeroes a record (its sectors or its whole block) leaves a zero unit, which must
// not read as the terminator when the next record lies right behind it: that would drop the
// zeroed record and every acknowledged one behind it. A zero unit with anything else behind it
// still ends the journal.
TEST_F(JournalScanTest, AZeroUnitWithTheNextRecordBehindItIsDamageFromVersion4) {
  struct Case {
    const char* name;
    size_t records_before;    // records of the current use in front of the zero unit
    int64_t behind_sequence;  // of the intact record behind it, relative to the expected one
    uint64_t area_blocks;     // 0: a whole half
    bool damaged;             // from v4; v2 and v3 always end cleanly
  };
  const std::vector<Case> cases = {
      {"a zeroed record between two others", 2, 1, 0, true},
      {"the half's first record zeroed", 0, 1, 0, true},
      {"a leftover of the half's earlier use behind", 2, -30, 0, false},
      {"a record of this use further on behind", 2, 2, 0, false},
      {"the area's last unit, the next record past its end", 2, 1, 3, false},
  };
  for (const FormatLayout* layout : {&layout_v2, &layout_v3, &layout_v4, &layout_v5, &layout_v6}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(layout->version));
      disk_ = std::make_shared<test::MemoryDisk>(kMemberSize);
      member_.device = std::make_unique<test::MemoryDevice>(disk_);
      const uint64_t start = layout->journal_offset;
      const uint64_t first = 40;
      const uint64_t zero_at =
          put_records(*layout, start, first, static_cast<int>(c.records_before));
      const uint64_t expected = first + c.records_before;
      put_records(*layout, zero_at + 4096, expected + c.behind_sequence, 1);

      const uint64_t length = c.area_blocks == 0 ? kJournalHalfSize : c.area_blocks * 4096;
      const MemberJournalScan result = scan(*layout, start, length, first);
      EXPECT_EQ(result.records.size(), c.records_before);
      EXPECT_EQ(result.damaged_tail, c.damaged && layout->version >= 4);
      EXPECT_FALSE(result.torn_tail);
    }
  }
}

// A cut-short write of v4 to v6 ends the journal as the last commit left it: the next record's
// leading sectors over zeros, or the terminator's leading sectors over an older record. v2 and
// v3 keep calling it damage (their replay then only marks the journal diverged).
TEST_F(JournalScanTest, ACutShortRecordOrTerminatorEndsAVersion4To6Journal) {
  for (const FormatLayout* layout : {&layout_v2, &layout_v3, &layout_v4, &layout_v5, &layout_v6}) {
    SCOPED_TRACE(layout->version);
    const bool torn_ends = layout->version >= 4;
    const uint64_t start = layout->journal_offset;
    // Two records, then a third of three sectors cut after its first.
    const uint64_t third = put_records(*layout, start, 1, 2);
    std::vector<uint8_t> record = frame_journal_record(3, std::vector<uint8_t>(1200, 7), *layout);
    std::fill(record.begin() + 512, record.end(), 0);
    disk_->poke(third, record.data(), record.size());
    MemberJournalScan result = scan(*layout, start, kJournalHalfSize, 1);
    EXPECT_EQ(result.records.size(), 2u);
    EXPECT_EQ(result.torn_tail, torn_ends);
    EXPECT_EQ(result.damaged_tail, !torn_ends);
    EXPECT_EQ(result.torn_record, torn_ends
                                      ? std::vector<uint8_t>(record.begin(), record.begin() + 512)
                                      : std::vector<uint8_t>());

    // The third record whole, then a terminator cut after two sectors over an older record.
    put_records(*layout, third, 3, 1);
    std::vector<uint8_t> older = frame_journal_record(1, std::vector<uint8_t>(3000, 9), *layout);
    std::fill(older.begin(), older.begin() + 1024, 0);
    disk_->poke(third + 4096, older.data(), older.size());
    result = scan(*layout, start, kJournalHalfSize, 1);
    EXPECT_EQ(result.records.size(), 3u);
    EXPECT_EQ(result.torn_tail, torn_ends);
    EXPECT_EQ(result.damaged_tail, !torn_ends);
    EXPECT_TRUE(result.torn_record.empty());

    // A record of the current use behind either makes both damage again.
    put_records(*layout, third + 3 * 4096, 6, 1);
    EXPECT_TRUE(scan(*layout, start, kJournalHalfSize, 1).damaged_tail);
    const std::vector<uint8_t> zeros(8 * 4096, 0);
    disk_->poke(start, zeros.data(), zeros.size());
  }
}

// Each shape the scan takes for a cut, against the unit next to it that is damage. Units are
// placed at the half's start or behind one record; "zeros cut short" is the unit a terminator
// or an open's zero block leaves when a cut stores its first sectors over a longer record.
TEST_F(JournalScanTest, CutShapesEndTheJournalAndTheirNeighboursAreDamage) {
  enum class Ends { torn, damaged };
  struct Shape {
    const char* name;
    size_t records_before;
    std::vector<uint8_t> (*unit)(const FormatLayout& layout, uint64_t sequence);
    Ends ends;
    size_t torn_bytes;  // of a torn record
  };
  // A record of `length` bytes whose payload bytes are all 0x5A, so its last byte is not zero.
  static const auto record_of = [](const FormatLayout& layout, uint64_t sequence, size_t length) {
    return frame_journal_record(sequence, std::vector<uint8_t>(length - kRecordHeaderSize, 0x5A),
                                layout);
  };
  const std::vector<Shape> shapes = {
      {"a record of two whole sectors with a wrong checksum", 1,
       [](const FormatLayout& l, uint64_t q) {
         std::vector<uint8_t> r = record_of(l, q, 1024);
         r[600] ^= 1;
         return r;
       },
       Ends::damaged, 0},
      {"a record of two sectors cut after one", 1,
       [](const FormatLayout& l, uint64_t q) {
         std::vector<uint8_t> r = record_of(l, q, 1024);
         std::fill(r.begin() + 512, r.end(), 0);
         return r;
       },
       Ends::torn, 512},
      {"a record of one sector with a wrong checksum", 1,
       [](const FormatLayout& l, uint64_t q) {
         std::vector<uint8_t> r = record_of(l, q, 512);
         r[300] ^= 1;
         return r;
       },
       Ends::damaged, 0},
      {"a record that fills its block cut after seven sectors", 1,
       [](const FormatLayout& l, uint64_t q) {
         std::vector<uint8_t> r = record_of(l, q, 4096);
         std::fill(r.begin() + 7 * 512, r.end(), 0);
         return r;
       },
       Ends::torn, 7 * 512},
      {"a record that fills its block with a wrong checksum", 1,
       [](const FormatLayout& l, uint64_t q) {
         std::vector<uint8_t> r = record_of(l, q, 4096);
         r[4095] ^= 1;
         return r;
       },
       Ends::damaged, 0},
      {"zeros cut short at the half's start over a record of three sectors", 0,
       [](const FormatLayout& l, uint64_t q) {
         std::vector<uint8_t> r = record_of(l, q, 1481);
         std::fill(r.begin(), r.begin() + 512, 0);
         std::fill(r.begin() + 1024, r.end(), 0);
         return r;
       },
       Ends::torn, 0},
      {"zeros cut short behind a record over an older record", 1,
       [](const FormatLayout& l, uint64_t) {
         std::vector<uint8_t> r = record_of(l, 1, 3000);
         std::fill(r.begin(), r.begin() + 512, 0);
         return r;
       },
       Ends::torn, 0},
      {"a first sector zero but for its last byte at the half's start", 0,
       [](const FormatLayout& l, uint64_t q) {
         std::vector<uint8_t> r = record_of(l, q, 1481);
         std::fill(r.begin(), r.begin() + 511, 0);
         return r;
       },
       Ends::damaged, 0},
  };
  for (const FormatLayout* layout : {&layout_v4, &layout_v5, &layout_v6}) {
    for (const Shape& shape : shapes) {
      for (bool current_behind : {false, true}) {
        SCOPED_TRACE(std::string(shape.name) + " v" + std::to_string(layout->version) +
                     (current_behind ? " with a current record behind" : ""));
        disk_ = std::make_shared<test::MemoryDisk>(kMemberSize);
        member_.device = std::make_unique<test::MemoryDevice>(disk_);
        const uint64_t start = journal_half_start(1);
        const uint64_t first = 40;
        const uint64_t at =
            put_records(*layout, start, first, static_cast<int>(shape.records_before));
        const std::vector<uint8_t> unit = shape.unit(*layout, first + shape.records_before);
        disk_->poke(at, unit.data(), unit.size());
        if (current_behind) put_records(*layout, at + 2 * 4096, first + 5, 1);

        const MemberJournalScan result = scan(*layout, start, kJournalHalfSize, first);
        const bool torn = shape.ends == Ends::torn && !current_behind;
        EXPECT_EQ(result.records.size(), shape.records_before);
        EXPECT_EQ(result.torn_tail, torn);
        EXPECT_EQ(result.damaged_tail, !torn);
        EXPECT_EQ(result.torn_record,
                  torn ? std::vector<uint8_t>(unit.begin(), unit.begin() + shape.torn_bytes)
                       : std::vector<uint8_t>());
      }
    }
  }
}

}  // namespace
}  // namespace korven
