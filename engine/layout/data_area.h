#ifndef KORVEN_ENGINE_LAYOUT_DATA_AREA_H_
#define KORVEN_ENGINE_LAYOUT_DATA_AREA_H_

#include <cstdint>

namespace korven {

// Where a member's data area ends. It begins at the layout's data_offset in every version.
// v1 to v4 use the member to its end. v5 and v6 keep a checksum area at the member's end, so
// their data area holds the largest count N of 4096-byte blocks for which the blocks and the
// checksum area together fit behind the 256 MiB data offset: the v5 area is 8 bytes per block
// rounded up to 4096, the v6 area is two 4096-byte pages per group of 512 blocks.
// Only the header's member size matters, never the device's size.

// Returns the data-block count N of a v5 or v6 member of `member_size` bytes; 0 for a member
// no larger than the data offset. Requires: version is 5 or 6.
uint64_t data_block_count(uint32_t version, uint64_t member_size);

// Returns the end of the data area of a member of `version` and `member_size`: the member size
// for v1 to v4, 256 MiB + N * 4096 for v5 and v6.
uint64_t data_area_end(uint32_t version, uint64_t member_size);

}  // namespace korven

#endif  // KORVEN_ENGINE_LAYOUT_DATA_AREA_H_
