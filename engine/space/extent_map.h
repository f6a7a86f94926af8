#ifndef KORVEN_ENGINE_SPACE_EXTENT_MAP_H_
#define KORVEN_ENGINE_SPACE_EXTENT_MAP_H_

#include <vector>

#include "engine/layout/format_layout.h"
#include "engine/state/pool_records.h"

namespace korven {

struct PoolState;

// Per member index, runs [start, end) of member bytes.
using ExtentRunsByMember = std::vector<std::vector<ByteRange>>;

// Adds the run [physical, physical + length rounded up to a block) of `extent` to its member's
// list, unsorted.
void add_extent_run(ExtentRunsByMember& runs, const Extent& extent, const FormatLayout& layout);

// Sorts each member's list by start, then end.
void sort_extent_runs(ExtentRunsByMember& runs);

// Returns the runs of every extent of `state`, by member, each member's list sorted by start,
// then end.
ExtentRunsByMember extent_runs(const PoolState& state);

}  // namespace korven

#endif  // KORVEN_ENGINE_SPACE_EXTENT_MAP_H_
