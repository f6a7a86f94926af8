#ifndef KORVEN_ENGINE_SPACE_DATA_CHECKSUM_H_
#define KORVEN_ENGINE_SPACE_DATA_CHECKSUM_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/layout/checksum_format.h"
#include "engine/state/pool_records.h"
#include "engine/state/pool_state.h"

namespace korven {

// The checksums of the data blocks: where they lie on a member and the v6 pages a write
// stores. The area's layout is in checksum_format.h.

// One v6 checksum page a write stores.
struct ChecksumPageUpdate {
  uint8_t member = 0;
  uint64_t group = 0;
  uint8_t page = 0;  // 0 page A, 1 page B
  uint64_t page_crc = 0;
  std::array<uint8_t, kChecksumPageSize> bytes{};
};

// Returns where the checksum area of a v5 or v6 member of `member_size` bytes begins.
// Requires: version is 5 or 6.
uint64_t checksum_area_start(uint32_t version, uint64_t member_size);

// Returns the member offset of page `page` (0 or 1) of v6 checksum group `group`.
uint64_t v6_checksum_page_offset(uint64_t member_size, uint64_t group, uint8_t page);

// Returns the member offset of the v5 table entry of the data block at `physical`.
// Requires: physical >= kChecksumDataOffset.
uint64_t v5_checksum_entry_offset(uint64_t member_size, uint64_t physical);

// Returns the data-block index and the v6 checksum group of the data block at `physical`.
inline uint64_t data_block_index(uint64_t physical) {
  return (physical - kChecksumDataOffset) / kChecksumBlockSize;
}
inline uint64_t checksum_group_of(uint64_t physical) {
  return data_block_index(physical) / kChecksumGroupBlocks;
}

// Returns the v6 pages a write of `buffer` stores: for every (member, group) the extents touch,
// the group's inactive page, a copy of its intact active page (or zeros for a new group) with
// the CRCs of the written blocks in place, in (member, group) order. `buffer` holds the file
// bytes from `buffer_offset`. Reads active pages; changes no state.
// Requires: the caller holds the pool mutex; the extents lie inside the buffer's range and
// their lengths are block multiples.
// Throws Error corrupt "v6 active checksum page is damaged on member M group G" for an active
// page that fails its CRC while the group holds data; Error full "v6 write touches too many
// checksum groups" for 256 groups or more; member read failures.
std::vector<ChecksumPageUpdate> build_v6_checksum_pages(const PoolState& state,
                                                        const std::vector<Extent>& extents,
                                                        std::span<const uint8_t> buffer,
                                                        uint64_t buffer_offset);

}  // namespace korven

#endif  // KORVEN_ENGINE_SPACE_DATA_CHECKSUM_H_
