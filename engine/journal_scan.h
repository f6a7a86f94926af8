#ifndef KORVEN_ENGINE_JOURNAL_SCAN_H_
#define KORVEN_ENGINE_JOURNAL_SCAN_H_

#include <cstdint>
#include <vector>

#include "engine/format_layout.h"
#include "engine/journal_record.h"

namespace korven {

class PoolMember;

// One member's journal as read back.
struct MemberJournalScan {
  std::vector<JournalRecord> records;  // in journal order
  // The scan stopped at a non-zero unit that is not a valid next record.
  bool damaged_tail = false;
};

// Reads the records of the journal area [start, start + area_length) of `member`, expecting
// consecutive sequence numbers from `first_sequence`. The scan stops cleanly at a terminator
// (an all-zero unit: 20 bytes in v1, one block else) or where the next unit would pass the
// area's end. It stops with `damaged_tail` set at the first unit that is not a valid next
// record: wrong magic, a length below 20, above the area length or (v2 to v6) above the block
// size, a record running past the area's end, an unexpected sequence, a wrong checksum, or
// (v2 to v6) non-zero bytes behind the record length. Bad journal content never throws; the
// records before it are returned and the caller decides.
// Throws only the member's read errors, unchanged.
MemberJournalScan scan_member_journal(PoolMember& member, const FormatLayout& layout,
                                      uint64_t start, uint64_t area_length,
                                      uint64_t first_sequence);

}  // namespace korven

#endif  // KORVEN_ENGINE_JOURNAL_SCAN_H_
