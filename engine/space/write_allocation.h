#ifndef KORVEN_ENGINE_SPACE_WRITE_ALLOCATION_H_
#define KORVEN_ENGINE_SPACE_WRITE_ALLOCATION_H_

// Where data may go and how it is checked: the free ranges of each member, copy-on-write
// extent maps, placing a write's extents, and the v5/v6 data-block checksums with the reads
// that verify them.

#include <cstdint>
#include <vector>

#include "engine/state/pool_records.h"
#include "engine/state/pool_state.h"

namespace korven {

// Most extents one write may be placed in, so that its journal record fits one block.
inline constexpr size_t kMaxWriteExtentsV6 = 64;
inline constexpr size_t kMaxWriteExtentsV4 = 180;  // v4 and v5

// Returns the extents, in file order, that will hold a v4 to v6 write of `length` bytes at
// `logical_start` of `entry`: a continuation of the file's last run at its member's data tail
// first, then the smallest free range that holds the rest, then the member with the most tail
// room, then the largest pieces left. Reads the state and changes nothing: the space is
// claimed only when the write's record is applied. A length of 0 returns no extents.
// Requires: the caller holds the pool mutex; logical_start and length are block-aligned.
// Throws Error out_of_space "pool is out of data space", corrupt "unaligned v4 free range",
// full "v4 write is too fragmented for one record".
std::vector<Extent> allocate_write_extents(const PoolState& state, const FileEntry& entry,
                                           uint64_t logical_start, uint32_t length);

}  // namespace korven

#endif  // KORVEN_ENGINE_SPACE_WRITE_ALLOCATION_H_
