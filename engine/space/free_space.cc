// The free ranges of one member. Both indexes always hold the same ranges, and touching ranges
// are merged, so a run is either inside one range or not free as a whole.
#include <iterator>

#include "engine/error.h"
#include "engine/state/pool_records.h"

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

}  // namespace korven
