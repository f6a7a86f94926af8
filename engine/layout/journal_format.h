#ifndef KORVEN_ENGINE_LAYOUT_JOURNAL_FORMAT_H_
#define KORVEN_ENGINE_LAYOUT_JOURNAL_FORMAT_H_

#include <cstdint>

#include "engine/layout/format_layout.h"

namespace korven {

// The journal record frame, shared by the framing, the scan and the commit.
//
//   offset  width  field
//   0       4      journal magic of the version ("KJR1" .. "KJR6")
//   4       4      record length = 20 + payload length (the zero fill is not counted)
//   8       8      sequence number
//   16      4      FNV-1a-32 of the stored record, taken with this field as zeros
//   20      ...    payload, its first byte the operation code
//
// v1 stores each record in exactly its length, back to back. v2 to v6 store one record per
// block, zero-filled to the block's end, and the checksum covers the fill too. Behind the last
// record lies a terminator of zeros: 20 bytes in v1, one block in v2 to v6.

inline constexpr uint64_t kRecordMagicOffset = 0;
inline constexpr uint64_t kRecordLengthOffset = 4;
inline constexpr uint64_t kRecordSequenceOffset = 8;
inline constexpr uint64_t kRecordChecksumOffset = 16;
inline constexpr uint64_t kRecordHeaderSize = 20;

// The largest payload whose record length still fits the 32-bit length field.
inline constexpr uint64_t kMaxRecordPayload = 0xFFFFFFFFull - kRecordHeaderSize;

// v4 to v6 split the journal area into two halves; a checkpoint switches between them.
inline constexpr uint64_t kJournalHalfSize = layout_v4.journal_size / 2;
static_assert(layout_v5.journal_size == layout_v4.journal_size &&
              layout_v6.journal_size == layout_v4.journal_size);

// Returns the member offset where journal half `half` (0 or 1) of a v4 to v6 member begins.
inline constexpr uint64_t journal_half_start(uint32_t half) {
  return half * kJournalHalfSize + layout_v4.journal_offset;  // v4 to v6 alike
}

// Returns the size of one scan unit and of the terminator: 20 bytes for v1, one block else.
inline constexpr uint64_t journal_unit_size(const FormatLayout& layout) {
  return layout.version == 1 ? kRecordHeaderSize : layout.block_size;
}

}  // namespace korven

#endif  // KORVEN_ENGINE_LAYOUT_JOURNAL_FORMAT_H_
