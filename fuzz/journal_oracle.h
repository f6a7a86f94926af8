#ifndef KORVEN_FUZZ_JOURNAL_ORACLE_H_
#define KORVEN_FUZZ_JOURNAL_ORACLE_H_

// The targets' own reading of a member's journal area, from the record frame: magic, length,
// sequence, FNV-1a-32 over the stored record with the checksum field as zero, and (from v2) a
// whole block per record with zeros behind the record. Written from the format, never with the
// module's framing, so that a scan that drops or inverts a check disagrees with it.

#include <cstdint>
#include <vector>

#include "fuzz/oracle.h"

namespace korven::fuzz::oracle {

struct ExpectedScan {
  std::vector<std::vector<uint8_t>> records;  // each record's own bytes (its length)
  bool damaged = false;
  bool torn = false;
  std::vector<uint8_t> torn_record;
};

// The journal area's plaintext: the given bytes, zeros behind them up to `length`.
class JournalArea {
 public:
  JournalArea(const std::vector<uint8_t>& bytes, uint64_t length)
      : bytes_(bytes), length_(length) {}
  uint64_t length() const { return length_; }
  uint8_t at(uint64_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }
  std::vector<uint8_t> read(uint64_t offset, uint64_t count) const {
    std::vector<uint8_t> out(count);
    for (uint64_t i = 0; i < count && offset + i < bytes_.size(); ++i) out[i] = bytes_[offset + i];
    return out;
  }
  // Where the given bytes end: everything from here on is zero.
  uint64_t written_end() const { return bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  uint64_t length_;
};

// Whether `unit` (one block of a v2 to v6 journal) holds an intact record: magic, a length from
// 20 to the block, zeros behind it and a matching checksum.
inline bool intact_block_record(const std::vector<uint8_t>& unit, uint32_t version) {
  const uint64_t length = le(unit.data() + 4, 4);
  return has_magic(unit.data(), journal_magic(version)) && length >= 20 && length <= unit.size() &&
         all_zero(unit.data() + length, unit.size() - length) &&
         fnv32_skipping(unit.data(), unit.size(), 16) == le(unit.data() + 16, 4);
}

// Whether an intact record numbered `first_sequence` or above lies in a block from `from` on.
inline bool current_record_from(const JournalArea& area, uint64_t from, uint32_t version,
                                uint64_t first_sequence) {
  for (uint64_t at = from; at + 4096 <= area.length() && at < area.written_end(); at += 4096) {
    const std::vector<uint8_t> unit = area.read(at, 4096);
    if (le(unit.data() + 8, 8) >= first_sequence && intact_block_record(unit, version)) return true;
  }
  return false;
}

// Reads the records of `area` as a scan of a `version` journal expecting `first_sequence`
// first. From v4 an all-zero unit ends the journal only when the block behind it does not hold
// the intact record numbered one above the expected one, and a record of the half's earlier use
// (intact, numbered below `first_sequence`) ends it cleanly unless an intact record of the
// current use lies behind it. With `torn_rule`, a v4 to v6 unit that would be damage ends the
// journal as a torn write when no current record lies behind it and it has the shape a
// cut-short write leaves.
inline ExpectedScan expected_scan(const JournalArea& area, uint32_t version,
                                  uint64_t first_sequence, bool torn_rule) {
  ExpectedScan scan;
  const bool v1 = version == 1;
  const uint64_t unit_size = v1 ? 20 : 4096;
  uint64_t expected = first_sequence;
  uint64_t position = 0;
  while (position + unit_size <= area.length()) {
    const std::vector<uint8_t> unit = area.read(position, unit_size);
    if (all_zero(unit.data(), unit.size())) {
      // From v4 a zero unit with the next record right behind it is that record zeroed: damage.
      if (version >= 4 && position + 2 * unit_size <= area.length()) {
        const std::vector<uint8_t> next = area.read(position + unit_size, unit_size);
        scan.damaged = le(next.data() + 8, 8) == expected + 1 && intact_block_record(next, version);
      }
      return scan;
    }
    const uint64_t length = le(unit.data() + 4, 4);
    const uint64_t sequence = le(unit.data() + 8, 8);
    const uint64_t size = v1 ? length : unit_size;
    const bool leftover = version >= 4 && sequence < first_sequence;
    bool damage = !has_magic(unit.data(), journal_magic(version)) || length > area.length() ||
                  length < 20 || (!v1 && length > unit_size) || position + size > area.length() ||
                  (sequence != expected && !leftover);
    std::vector<uint8_t> record;
    if (!damage) {
      record = area.read(position, size);
      damage = !all_zero(record.data() + length, size - length) ||
               fnv32_skipping(record.data(), size, 16) != le(record.data() + 16, 4);
    }
    if (!damage && leftover) {
      // Records of the current use lost in the middle are damage; else the journal ends here.
      if (!current_record_from(area, position + unit_size, version, first_sequence)) return scan;
      damage = true;
    }
    if (damage) {
      if (torn_rule && version >= 4 &&
          !current_record_from(area, position + unit_size, version, first_sequence)) {
        // A write cut short at a sector boundary of its record, or zeros (a terminator, or an
        // open's zero block) that reached the first sector and not all the rest.
        if (has_magic(unit.data(), journal_magic(version)) && length >= 20 && length <= unit_size &&
            sequence == expected) {
          for (uint64_t b = 512; b < length; b += 512) {
            if (!all_zero(unit.data() + b, unit_size - b)) continue;
            scan.torn = true;
            scan.torn_record.assign(unit.begin(), unit.begin() + static_cast<long>(b));
            return scan;
          }
        }
        if (all_zero(unit.data(), 512)) {
          scan.torn = true;
          return scan;
        }
      }
      scan.damaged = true;
      return scan;
    }
    record.resize(length);
    scan.records.push_back(record);
    ++expected;
    position += size;
  }
  return scan;
}

// Stores the right checksum in every record of `area` that the bytes [from, to) touch: v1
// records found by walking their lengths from the first, v2 to v6 the blocks. Stops at the first
// length that frames no record.
inline void fix_record_checksums(std::vector<uint8_t>& area, uint32_t version, uint64_t from = 0,
                                 uint64_t to = UINT64_MAX) {
  uint64_t at = 0;
  while (at + 20 <= area.size() && at < to) {
    const uint64_t length = le(area.data() + at + 4, 4);
    const uint64_t stored = version == 1 ? length : 4096;
    if (length < 20 || stored > area.size() - at) return;
    if (at + stored > from)
      store_le(area.data() + at + 16, 4, fnv32_skipping(area.data() + at, stored, 16));
    at += stored;
  }
}

}  // namespace korven::fuzz::oracle

#endif  // KORVEN_FUZZ_JOURNAL_ORACLE_H_
