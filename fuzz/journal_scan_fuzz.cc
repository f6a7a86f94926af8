// A member's journal area as any image may hold it: scanned, and what the scan returns framed
// again and scanned once more.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/le.h"
#include "engine/journal/journal_record.h"
#include "engine/journal/journal_scan.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/engine/memory_device.h"

using namespace korven;

namespace {

// Where the scanned area lies: the whole journal before v4, then half 0.
uint64_t area_length(const FormatLayout& layout) {
  return layout.version >= 4 ? kJournalHalfSize : layout.journal_size;
}

// Stores the right checksum in every unit that frames a record of a plausible length, so the
// fuzzer gets past the checksum to the sequences and payloads.
void fix_checksums(std::vector<uint8_t>& area, const FormatLayout& layout) {
  const size_t unit = journal_unit_size(layout);
  size_t at = 0;
  while (at + kRecordHeaderSize <= area.size()) {
    const uint32_t length = get_u32(area.data() + at, kRecordLengthOffset);
    const size_t stored = layout.version == 1 ? length : unit;
    if (length < kRecordHeaderSize || length > area.size() - at || stored > area.size() - at) break;
    put_u32(area.data() + at, kRecordChecksumOffset, 0);
    put_u32(area.data() + at, kRecordChecksumOffset,
            journal_record_checksum(area.data() + at, stored));
    at += stored;
  }
}

MemberJournalScan scan(const std::vector<uint8_t>& area, const FormatLayout& layout,
                       uint64_t first_sequence) {
  auto disk = std::make_shared<test::MemoryDisk>(minimum_member_size(layout.version));
  const uint64_t start = layout.journal_offset;
  disk->poke(start, area.data(), area.size());
  PoolMember member(std::make_unique<test::MemoryDevice>(disk), false);
  return scan_member_journal(member, layout, start, area_length(layout), first_sequence);
}

}  // namespace

// Input: version selector, flags (bit 0: fix the checksums), first sequence, the area's start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const FormatLayout& layout = *layout_for_version(1 + in.u8() % 6);
  const bool fix = in.u8() & 1;
  const uint64_t first_sequence = 1 + in.u8() % 4;
  std::vector<uint8_t> area = in.rest();
  if (fix) fix_checksums(area, layout);

  const MemberJournalScan result = scan(area, layout, first_sequence);

  // Every record returned is the next in sequence, is stored where the scan found it, and is
  // what framing its payload under its sequence stores.
  std::vector<uint8_t> stored_area = area;  // as the member holds it: zeros behind the input
  std::vector<uint8_t> reframed;
  uint64_t at = 0;
  for (size_t i = 0; i < result.records.size(); ++i) {
    const JournalRecord& record = result.records[i];
    FUZZ_CHECK(record.stored.size() >= kRecordHeaderSize);
    const uint64_t sequence = get_u64(record.stored.data(), kRecordSequenceOffset);
    FUZZ_CHECK(sequence == first_sequence + i);
    FUZZ_CHECK(record.payload.size() == record.stored.size() - kRecordHeaderSize);
    FUZZ_CHECK(std::equal(record.payload.begin(), record.payload.end(),
                          record.stored.begin() + kRecordHeaderSize));
    if (stored_area.size() < at + record.stored.size())
      stored_area.resize(at + record.stored.size());
    FUZZ_CHECK(std::equal(record.stored.begin(), record.stored.end(), stored_area.begin() + at));
    const std::vector<uint8_t> framed = frame_journal_record(sequence, record.payload, layout);
    FUZZ_CHECK(framed.size() >= record.stored.size());
    FUZZ_CHECK(std::equal(record.stored.begin(), record.stored.end(), framed.begin()));
    reframed.insert(reframed.end(), framed.begin(), framed.end());
    at += framed.size();
  }

  // The same records framed again scan back whole, with a clean end.
  const MemberJournalScan again = scan(reframed, layout, first_sequence);
  FUZZ_CHECK(!again.damaged_tail);
  FUZZ_CHECK(again.records.size() == result.records.size());
  for (size_t i = 0; i < again.records.size(); ++i) {
    FUZZ_CHECK(again.records[i].stored == result.records[i].stored);
  }
  return 0;
}
