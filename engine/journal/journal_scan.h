#ifndef KORVEN_ENGINE_JOURNAL_JOURNAL_SCAN_H_
#define KORVEN_ENGINE_JOURNAL_JOURNAL_SCAN_H_

#include <cstdint>
#include <vector>

#include "engine/journal/journal_record.h"
#include "engine/layout/format_layout.h"

namespace korven {

class PoolMember;

// One member's journal as read back.
struct MemberJournalScan {
  std::vector<JournalRecord> records;  // in journal order
  // The scan stopped at a non-zero unit that is not a valid next record, or (v4 to v6) at a zero
  // unit with the next record right behind it.
  bool damaged_tail = false;
  // (v4 to v6) The scan stopped at a unit that a power cut left of a write in flight: the next
  // record cut short, or zeros cut short (the terminator behind the last record, or the zero
  // block an open writes where the next record goes). The journal ends there as at a
  // terminator; the records before it are the member's journal.
  bool torn_tail = false;
  // For a torn record: its leading bytes that reached the member, a whole number of 512-byte
  // sectors shorter than the record; the rest of the unit is zero. Empty for a torn terminator.
  std::vector<uint8_t> torn_record;
};

// Reads the records of the journal area [start, start + area_length) of `member`, expecting
// consecutive sequence numbers from `first_sequence`. The scan stops cleanly at a terminator
// (an all-zero unit: 20 bytes in v1, one block else) or where the next unit would pass the
// area's end. It stops with `damaged_tail` set at the first unit that is not a valid next
// record: wrong magic, a length below 20, above the area length or (v2 to v6) above the block
// size, a record running past the area's end, an unexpected sequence, a wrong checksum, or
// (v2 to v6) non-zero bytes behind the record length.
//
// One unexpected sequence is not damage. A v4 to v6 half is used again two checkpoints after
// its last use, and a crash between a commit's record and its terminator leaves a record
// of the half's earlier use behind the last one written. An intact record numbered below
// `first_sequence` (the sequence at which the half's current use began) therefore ends the
// journal cleanly, provided no intact record numbered `first_sequence` or above lies anywhere
// behind it in the area: only the current use writes those, so records were lost in the middle
// and the scan reports damage. Any other out-of-order sequence is damage.
//
// A commit writes its record over zeros (the last terminator, or a half start a checkpoint
// zeroed) and then the terminator behind it, and a writable open writes a zero block where the
// next record goes; a power cut can store any leading sectors of each of these writes. In v4 to
// v6, where a torn journal would otherwise refuse the whole pool, the scan ends at the torn write
// with `torn_tail` set instead of damage when nothing of the half's current use lies behind it
// (as for a leftover) and the unit has the shape only such a cut leaves:
//  - the next record cut short: the journal magic, a length of 20 to the block size and the
//    expected sequence, then zeros from a 512-byte boundary below the length to the block's
//    end (a device stores a sector at once, so a record of one sector is never torn);
//  - zeros cut short: a unit whose first sector is all zero (no record begins with zeros), left
//    by a terminator over a longer record of the half's earlier use, or by an open's zero block
//    over what an earlier cut left, at the half's start as behind a record.
//
// What the rule gives up: damage that happens to have one of these shapes is taken for a cut.
// A last record (nothing of the current use behind it) whose bytes from a 512-byte boundary up to
// its length are zero, or whose whole first sector is zero, is dropped from this member's
// records whatever its checksum says; recovery then refuses it only where another member holds
// that record whole and the dropped copy's leading sectors differ from it ("v4 journal copies
// disagree"), and otherwise opens read-only (another member holds it whole) or at the state
// before that record (no member does). Every other unit that is not a valid next record is
// damage, which refuses the pool: a record with a flipped byte that has neither shape, a wrong
// sequence, and either shape with a record of the current use behind it (a loss in the middle).
//
// A zero unit with the next record behind it is not the end (v4 to v6). A fault that zeroes a
// record (one of a sector stored as zeros is an all-zero unit, as is a whole block, and an
// encrypted member reads zero sectors as zeros) would otherwise read as the terminator and drop
// that record and every acknowledged one behind it, and a one-member pool would open writable
// at the earlier state. So where the scan meets an all-zero unit, it reads the unit right behind
// it (one block: the next record would start there), and an intact record numbered one above the
// expected sequence there makes the zero unit damage. No power cut leaves this shape: a record
// is written only once the one before it is stored whole and the pool is writable, and zeros
// reach a journal only where the next record goes (a commit's terminator, an open's zero block,
// a checkpoint's block at a half's start), never under a record that has a successor; and the
// earlier use of a reused half left only numbers below `first_sequence`. What the rule still
// gives up, each ending the journal cleanly at the zero unit: the last record zeroed (nothing
// lies behind it), two or more consecutive units zeroed, and a zeroed record whose successor is
// not intact. v1 to v3 keep taking any zero unit as the terminator.
//
// Bad journal content never throws; the records before it are returned and the caller decides.
// Throws only the member's read errors, unchanged.
MemberJournalScan scan_member_journal(PoolMember& member, const FormatLayout& layout,
                                      uint64_t start, uint64_t area_length,
                                      uint64_t first_sequence);

}  // namespace korven

#endif  // KORVEN_ENGINE_JOURNAL_JOURNAL_SCAN_H_
