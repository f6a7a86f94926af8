// The free ranges of one member. Both indexes always hold the same ranges, and touching ranges
// are merged, so a run is either inside one range or not free as a whole.
#include <iterator>

#include "engine/error.h"
#include "engine/space/extent_map.h"
#include "engine/state/pool_records.h"
#include "engine/state/pool_state.h"

namespace korven {

void FreeSpaceMap::add(uint64_t start, uint64_t length) {
  if (length == 0) return;
  // The rebuilds add ranges in ascending order: a range beyond the last one, not touching it,
  // overlaps nothing and merges with nothing, and goes in without a search by offset.
  if (by_offset.empty() || by_offset.rbegin()->first + by_offset.rbegin()->second < start) {
    by_offset.emplace_hint(by_offset.end(), start, length);
    by_length.emplace(length, start);
    total += length;
    return;
  }
  // Both overlap tests run before any change, so a refused add leaves the map as it was. The
  // end is computed without wrapping: free ranges lie inside a member's data area.
  const uint64_t end = start + length;
  auto next = by_offset.lower_bound(start);
  if (next != by_offset.end() && next->first < end) {
    throw Error("overlapping free ranges", ErrorCode::corrupt);
  }
  auto previous = next == by_offset.begin() ? by_offset.end() : std::prev(next);
  if (previous != by_offset.end() && previous->first + previous->second > start) {
    throw Error("overlapping free ranges", ErrorCode::corrupt);
  }

  uint64_t merged_start = start;
  uint64_t merged_length = length;
  if (previous != by_offset.end() && previous->first + previous->second == start) {
    merged_start = previous->first;
    merged_length += previous->second;
    by_length.erase({previous->second, previous->first});
    by_offset.erase(previous);
  }
  if (next != by_offset.end() && next->first == end) {
    merged_length += next->second;
    by_length.erase({next->second, next->first});
    by_offset.erase(next);
  }
  by_offset.emplace(merged_start, merged_length);
  by_length.emplace(merged_length, merged_start);
  total += length;
}

bool FreeSpaceMap::take(uint64_t start, uint64_t length) {
  if (length == 0) return true;
  auto holder = by_offset.upper_bound(start);
  if (holder == by_offset.begin()) return false;
  --holder;
  const uint64_t range_start = holder->first;
  const uint64_t range_length = holder->second;
  const uint64_t range_end = range_start + range_length;
  if (start - range_start > range_length || length > range_end - start) return false;

  by_length.erase({range_length, range_start});
  by_offset.erase(holder);
  if (start > range_start) {
    by_offset.emplace(range_start, start - range_start);
    by_length.emplace(start - range_start, range_start);
  }
  const uint64_t end = start + length;
  if (end < range_end) {
    by_offset.emplace(end, range_end - end);
    by_length.emplace(range_end - end, end);
  }
  total -= length;
  return true;
}

void PoolState::rebuild_free_space() {
  rebuild_free_space(extent_runs(*this));
}

void PoolState::rebuild_free_space(const std::vector<std::vector<ByteRange>>& runs) {
  free_space.assign(members.size(), FreeSpaceMap{});
  for (size_t m = 0; m < runs.size(); ++m) {
    const uint64_t tail = data_tails.at(m);
    uint64_t cursor = layout.data_offset;
    for (const ByteRange& run : runs[m]) {
      if (run.first < cursor || run.second > tail) {
        throw Error("v4 checkpoint has overlapping data blocks", ErrorCode::corrupt);
      }
      free_space[m].add(cursor, run.first - cursor);
      cursor = run.second;
    }
    // A tail below the data offset never passes the payload reader; guard the subtraction.
    if (tail > cursor) free_space[m].add(cursor, tail - cursor);
  }
}

}  // namespace korven
