#include "engine/journal/journal_scan.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/le.h"
#include "engine/layout/journal_format.h"
#include "engine/member/member_crypt_io.h"
#include "engine/member/pool_member.h"

namespace korven {
namespace {

bool all_zero(const uint8_t* bytes, size_t count) {
  static constexpr uint8_t kZeros[4096] = {};
  for (size_t done = 0; done < count; done += sizeof(kZeros)) {
    if (std::memcmp(bytes + done, kZeros, std::min(sizeof(kZeros), count - done)) != 0) {
      return false;
    }
  }
  return true;
}

// Returns the record length that `unit` frames: the layout's journal magic, then a length from
// 20 up to `limit`. Returns 0 when the unit frames no record.
uint64_t framed_length(const uint8_t* unit, const FormatLayout& layout, uint64_t limit) {
  const uint64_t length = get_u32(unit, kRecordLengthOffset);
  const bool framed = std::equal(layout.journal_magic.begin(), layout.journal_magic.end(), unit) &&
                      length >= kRecordHeaderSize && length <= limit;
  return framed ? length : 0;
}

// Returns whether the `stored_size` bytes of the record of `length` at `record` are sealed: zero
// behind the length, and the checksum over all of them matches. The fill is tested first; once
// it is known to be zero the checksum need not read it.
bool sealed(const uint8_t* record, uint64_t length, uint64_t stored_size) {
  return all_zero(record + length, stored_size - length) &&
         journal_record_checksum_zero_filled(record, length, stored_size) ==
             get_u32(record, kRecordChecksumOffset);
}

// Returns whether an intact record whose sequence `wanted` accepts lies in one of the blocks of
// [position, end). Requires: position <= end.
template <typename Wanted>
bool intact_record_in(PoolMember& member, const FormatLayout& layout, uint64_t position,
                      uint64_t end, Wanted wanted) {
  std::vector<uint8_t> block(layout.block_size);
  for (; block.size() <= end - position; position += block.size()) {
    member.read_journal(position, block.data(), block.size());
    if (!wanted(get_u64(block.data(), kRecordSequenceOffset))) continue;
    const uint64_t length = framed_length(block.data(), layout, block.size());
    if (length != 0 && sealed(block.data(), length, block.size())) return true;
  }
  return false;
}

// Returns whether an intact record numbered `first_sequence` or above lies in the blocks of
// [position, end). Only the half's current use writes such numbers, so one lying behind a
// leftover of the earlier use means records of the current use were lost before it. The whole
// rest of the half is searched, not just the next block, because a loss can span several
// blocks; it runs only at an open that meets such a leftover, which a clean close never leaves.
bool current_use_record_behind(PoolMember& member, const FormatLayout& layout, uint64_t position,
                               uint64_t end, uint64_t first_sequence) {
  return intact_record_in(member, layout, position, end, [first_sequence](uint64_t sequence) {
    return sequence >= first_sequence;
  });
}

// Returns whether the block at `position` holds the intact record numbered `sequence`: the record
// that follows the zero unit in front of it, had that unit been the record a fault zeroed.
bool next_record_at(PoolMember& member, const FormatLayout& layout, uint64_t position, uint64_t end,
                    uint64_t sequence) {
  const uint64_t block_end = position + layout.block_size;
  return intact_record_in(member, layout, position, std::min(end, block_end),
                          [sequence](uint64_t found) { return found == sequence; });
}

// Returns the end of the unit's bytes that are not zero behind them, rounded up to a whole
// sector: what a write cut short after that many sectors leaves of `block`.
uint64_t stored_sectors_end(const uint8_t* block, uint64_t size) {
  uint64_t end = size;
  while (end > 0 && block[end - 1] == 0) --end;
  return (end + kStoredSectorSize - 1) / kStoredSectorSize * kStoredSectorSize;
}

// Ends `scan` at the v4 to v6 unit `block` at `position`, which is not a valid next record:
// as a torn write when it has the shape a cut-short write of zeros or of the next record leaves
// and nothing of the half's current use lies behind it, else as damage.
void end_at_invalid_unit(MemberJournalScan& scan, PoolMember& member, const FormatLayout& layout,
                         const uint8_t* block, uint64_t position, uint64_t end,
                         uint64_t expected_sequence, uint64_t first_sequence) {
  const uint64_t unit = layout.block_size;
  const uint64_t length = framed_length(block, layout, unit);
  // A record of one sector is never torn: the sector is stored whole or not at all, so the
  // stored part must end below the length for the record to count as cut short.
  const uint64_t stored_end = stored_sectors_end(block, unit);
  const bool cut_record = length != 0 &&
                          get_u64(block, kRecordSequenceOffset) == expected_sequence &&
                          stored_end < length;
  // Zeros cut short: a terminator over a longer record of the half's earlier use, or the zero
  // block an open writes where the next record goes, over whatever a cut left there. Both start
  // at the unit's first sector, and every record starts with its magic, so a zero first sector
  // is the mark. At the half's start too: a checkpoint stores and flushes a whole zero block
  // there before naming the half, so only an open's zero write cut short leaves this shape.
  const bool cut_zeros = all_zero(block, kStoredSectorSize);
  if ((cut_record || cut_zeros) &&
      !current_use_record_behind(member, layout, position + unit, end, first_sequence)) {
    scan.torn_tail = true;
    if (cut_record) scan.torn_record.assign(block, block + stored_end);
    return;
  }
  scan.damaged_tail = true;
}

}  // namespace

MemberJournalScan scan_member_journal(PoolMember& member, const FormatLayout& layout,
                                      uint64_t start, uint64_t area_length,
                                      uint64_t first_sequence) {
  MemberJournalScan scan;
  const bool v1 = layout.version == 1;
  const uint64_t unit = journal_unit_size(layout);
  const uint64_t end = start + area_length;
  uint64_t expected_sequence = first_sequence;
  uint64_t position = start;

  // One buffer serves every unit read (a v1 record longer than a unit grows it), and a record
  // keeps only its own bytes, not its block's zero fill.
  std::vector<uint8_t> buffer(unit);
  // Each loop ends in one of three ways: a clean stop, a damaged tail, or a record appended.
  while (unit <= end - position) {
    uint8_t* block = buffer.data();
    member.read_journal(position, block, unit);
    if (all_zero(block, unit)) {
      // The terminator, unless (v4 to v6) the next record lies right behind it: then this was
      // the expected record, zeroed by a fault, and ending here would drop acknowledged records.
      scan.damaged_tail = layout.version >= 4 && next_record_at(member, layout, position + unit,
                                                                end, expected_sequence + 1);
      break;
    }

    // v1 records run back to back and may pass a unit; v2 to v6 records fill one block each.
    const uint64_t length = framed_length(block, layout, v1 ? area_length : unit);
    const uint64_t stored_size = v1 ? length : unit;
    const uint64_t sequence = get_u64(block, kRecordSequenceOffset);
    // A v4 to v6 half is reused after a checkpoint, and a commit writes its record before the
    // terminator behind it. A crash between the two leaves a record of the half's earlier use
    // behind the new one: intact, and numbered below the sequence this use of the half began
    // with. Such a record ends the journal as a terminator would; calling it damage would refuse
    // the whole pool for an ordinary crash.
    const bool leftover_of_reused_half = layout.version >= 4 && sequence < first_sequence;
    // A unit that is not a valid next record: damage, or (v4 to v6) the write a power cut tore.
    const auto stop_at_invalid_unit = [&] {
      if (layout.version >= 4) {
        end_at_invalid_unit(scan, member, layout, block, position, end, expected_sequence,
                            first_sequence);
      } else {
        scan.damaged_tail = true;
      }
    };
    if (length == 0 || stored_size > end - position ||
        (sequence != expected_sequence && !leftover_of_reused_half)) {
      stop_at_invalid_unit();
      break;
    }
    if (v1) {
      if (buffer.size() < length) buffer.resize(length);
      block = buffer.data();
      member.read_journal(position, block, length);
    }
    // A wrong checksum and a non-zero fill are the same damage.
    if (!sealed(block, length, stored_size)) {
      stop_at_invalid_unit();
      break;
    }
    if (leftover_of_reused_half) {
      // Unless the current use went on behind it: then records in the middle were lost.
      scan.damaged_tail =
          current_use_record_behind(member, layout, position + unit, end, first_sequence);
      break;
    }

    JournalRecord record;
    record.payload.assign(block + kRecordHeaderSize, block + length);
    record.stored.assign(block, block + length);
    scan.records.push_back(std::move(record));
    ++expected_sequence;
    position += stored_size;
  }
  return scan;
}

}  // namespace korven
