#ifndef KORVEN_ENGINE_LAYOUT_CHECKPOINT_FORMAT_H_
#define KORVEN_ENGINE_LAYOUT_CHECKPOINT_FORMAT_H_

#include <array>
#include <cstdint>
#include <vector>

#include "engine/layout/format_layout.h"

namespace korven {

// The two checkpoint slots of every v4 to v6 member, between the end of the 64 MiB journal and
// the data offset. A slot is a 4096-byte header page followed by its blob (the checkpoint
// payload). The slots alternate by the parity of the generation: an odd generation lives in
// slot 0 and names journal half 0, an even one in slot 1 and half 1, so the previous
// checkpoint stays whole until the next one is completely written.
//
// Header page (integers little-endian):
//
//   offset  width  field
//   0       8      magic "KRVCP004", "KRVCP005" or "KRVCP006" (no terminator)
//   8       8      generation, at least 1
//   16      8      next journal sequence, at least 1
//   24      1      journal half, always equal to the slot number
//   25      7      zero
//   32      8      blob length, at most kCheckpointMaxBlob
//   40      8      FNV-1a-64 of the blob
//   48      8      FNV-1a-64 of the whole page, taken with these 8 bytes as zeros
//   56      4040   zero
//
// Both hashes are over plaintext: in an encrypted pool the slot is stored through the member's
// cipher like every byte behind the public headers.

inline constexpr uint64_t kCheckpointPageSize = 4096;
// The slots lie alike in v4 to v6.
static_assert(layout_v5.journal_size == layout_v4.journal_size &&
              layout_v6.journal_size == layout_v4.journal_size &&
              layout_v5.data_offset == layout_v4.data_offset &&
              layout_v6.data_offset == layout_v4.data_offset);
// Right behind the journal.
inline constexpr uint64_t kCheckpointSlot0Offset =
    layout_v4.journal_offset + layout_v4.journal_size;
// Slot 1 ends at the data offset.
inline constexpr uint64_t kCheckpointSlotStride =
    (layout_v4.data_offset - kCheckpointSlot0Offset) / 2;
inline constexpr uint64_t kCheckpointMaxBlob = kCheckpointSlotStride - kCheckpointPageSize;
static_assert(kCheckpointSlot0Offset == 0x4002000 && kCheckpointSlotStride == 0x5FFF000 &&
              kCheckpointMaxBlob == 0x5FFE000);

inline constexpr uint64_t kCheckpointMagicOffset = 0;
inline constexpr uint64_t kCheckpointGenerationOffset = 8;
inline constexpr uint64_t kCheckpointSequenceOffset = 16;
inline constexpr uint64_t kCheckpointHalfOffset = 24;
inline constexpr uint64_t kCheckpointBlobLengthOffset = 32;
inline constexpr uint64_t kCheckpointBlobHashOffset = 40;
inline constexpr uint64_t kCheckpointPageHashOffset = 48;

// Returns the member offset of the header page of slot `slot` (0 or 1); its blob starts one
// page later.
inline constexpr uint64_t checkpoint_header_offset(uint32_t slot) {
  return kCheckpointSlot0Offset + slot * kCheckpointSlotStride;
}

// Returns the slot, and journal half, that the checkpoint of `generation` belongs to.
inline constexpr uint32_t checkpoint_slot_of(uint64_t generation) {
  return 1 - static_cast<uint32_t>(generation & 1);
}

// Returns the slot magic of the layout's version: "KRVCP006" for 6, "KRVCP005" for 5, else
// "KRVCP004".
std::array<uint8_t, 8> checkpoint_magic(const FormatLayout& layout);

// What one slot stores.
struct CheckpointRecord {
  uint64_t generation = 0;
  uint64_t next_sequence = 0;  // sequence of the first journal record after the checkpoint
  uint8_t half = 0;            // journal half of the records that follow
  std::vector<uint8_t> blob;   // the checkpoint payload

  bool operator==(const CheckpointRecord&) const = default;
};

// A slot as read back from one member. When `valid` is false the other fields carry nothing.
struct CheckpointSlot : CheckpointRecord {
  bool valid = false;
};

}  // namespace korven

#endif  // KORVEN_ENGINE_LAYOUT_CHECKPOINT_FORMAT_H_
