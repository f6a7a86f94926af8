#ifndef KORVEN_ENGINE_LAYOUT_CHECKSUM_FORMAT_H_
#define KORVEN_ENGINE_LAYOUT_CHECKSUM_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "engine/layout/format_layout.h"

namespace korven {

// The checksum area at the end of every v5 and v6 member: a CRC-64/XZ of every 4096-byte data
// block, over plaintext. v5 keeps one flat table of u64 entries, block b at
// checksum_area_start + 8 b. v6 groups the blocks by 512 and gives group g two pages, A at
// checksum_area_start + 8192 g and B 4096 bytes behind it; each page holds the 512 u64 CRCs of
// its group, and the group's live ChecksumRoot names the active page and its own CRC. A write
// builds the inactive page, so the active one stays intact until the write's record commits.

inline constexpr uint64_t kChecksumBlockSize = 4096;
inline constexpr uint64_t kChecksumDataOffset = layout_v5.data_offset;  // data offset of v5 and v6
static_assert(layout_v6.data_offset == kChecksumDataOffset);
static_assert(layout_v5.block_size == kChecksumBlockSize &&
              layout_v6.block_size == kChecksumBlockSize);
inline constexpr uint64_t kChecksumGroupBlocks = 512;
inline constexpr uint64_t kChecksumPageSize = 4096;
// A write may touch fewer groups than this.
inline constexpr size_t kMaxChecksumGroupsPerWrite = 256;

}  // namespace korven

#endif  // KORVEN_ENGINE_LAYOUT_CHECKSUM_FORMAT_H_
