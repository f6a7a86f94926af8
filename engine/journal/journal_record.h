#ifndef KORVEN_ENGINE_JOURNAL_JOURNAL_RECORD_H_
#define KORVEN_ENGINE_JOURNAL_JOURNAL_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/layout/format_layout.h"

namespace korven {

// One journal record as read back from a member.
struct JournalRecord {
  // The stored record up to its record length. v2 to v6 store it padded to a whole block; the
  // zero fill behind it, which a scan has checked, is not kept.
  std::vector<uint8_t> stored;
  // Bytes 20 up to the record length; empty for a record of length 20.
  std::vector<uint8_t> payload;
};

// Returns the stored form of a record carrying `payload` under `sequence`: the frame and, for
// v2 to v6, the zero fill up to one block, with its checksum in place.
// Throws std::length_error "journal record too large" for a payload the length field cannot
// express, and (v2 to v6) Error full "metadata record exceeds block size" for a record longer
// than one block. A record of exactly one block is accepted.
std::vector<uint8_t> frame_journal_record(uint64_t sequence, const std::vector<uint8_t>& payload,
                                          const FormatLayout& layout);

// Returns the FNV-1a-32 of the `size` stored bytes at `record`, the checksum field taken as
// zeros. Requires: size >= 20.
uint32_t journal_record_checksum(const uint8_t* record, size_t size);

// Returns the same value as journal_record_checksum over `stored_size` bytes, for a record
// whose bytes from `length` to `stored_size` are known to be zero; those are not read.
// Requires: 20 <= length <= stored_size.
uint32_t journal_record_checksum_zero_filled(const uint8_t* record, size_t length,
                                             size_t stored_size);

}  // namespace korven

#endif  // KORVEN_ENGINE_JOURNAL_JOURNAL_RECORD_H_
