// Copy-on-write extent maps of v4 to v6 files: replacing a logical range by new runs, handing
// the replaced runs back to free space and merging runs that continue each other.
#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/error.h"
#include "engine/space/extent_map.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

// A physical run that a replacement freed, released only once the map is consistent again.
struct FreedRun {
  uint8_t member;
  uint64_t start;
  uint64_t length;
};

// Whether `after` continues `before` logically and physically on the same member, and the two
// fit one extent, whose length is 32 bits.
bool continues(const Extent& before, const Extent& after) {
  return before.member == after.member &&
         before.logical_offset + before.length == after.logical_offset &&
         before.physical_offset + before.length == after.physical_offset &&
         after.length <= std::numeric_limits<uint32_t>::max() - before.length;
}

}  // namespace

void PoolState::release_range(uint8_t member, uint64_t start, uint64_t length) {
  FreeSpaceMap& map = free_space.at(member);
  // v6 keeps the runs of the last checkpoint out of use: the checkpoint still describes the
  // pool as it was, and recovery from it must find those blocks untouched.
  if (layout.version != 6 || member >= pinned_ranges.size()) {
    map.add(start, length);
    return;
  }
  const uint64_t end = start + length;
  uint64_t cursor = start;
  for (const ByteRange& pinned : pinned_ranges[member]) {
    if (cursor >= end) break;
    if (pinned.second <= cursor) continue;
    if (pinned.first >= end) break;
    if (cursor < pinned.first) map.add(cursor, pinned.first - cursor);
    cursor = std::min(end, std::max(cursor, pinned.second));
  }
  if (cursor < end) map.add(cursor, end - cursor);
}

void PoolState::replace_file_range(FileEntry& entry, uint64_t start, uint64_t end,
                                   const std::vector<Extent>& extents) {
  auto& map = entry.extent_map;
  auto it = map.lower_bound(start);
  if (it != map.begin()) {
    auto previous = std::prev(it);
    if (previous->second.logical_offset + previous->second.length > start) it = previous;
  }

  std::vector<Extent> kept;
  std::vector<FreedRun> freed;
  while (it != map.end() && it->second.logical_offset < end) {
    const Extent old = it->second;
    const uint64_t old_end = old.logical_offset + old.length;
    if (old.logical_offset < start) {
      kept.push_back({old.logical_offset, old.physical_offset,
                      static_cast<uint32_t>(start - old.logical_offset), old.member});
    }
    if (end < old_end) {
      kept.push_back({end, old.physical_offset + (end - old.logical_offset),
                      static_cast<uint32_t>(old_end - end), old.member});
    }
    const uint64_t freed_start =
        old.physical_offset + (std::max(old.logical_offset, start) - old.logical_offset);
    const uint64_t freed_end = round_up_to_block(
        old.physical_offset + (std::min(old_end, end) - old.logical_offset), layout);
    freed.push_back({old.member, freed_start, freed_end - freed_start});
    it = map.erase(it);
  }
  for (const Extent& piece : kept) map.emplace(piece.logical_offset, piece);

  for (const Extent& extent : extents) {
    if (!map.emplace(extent.logical_offset, extent).second) {
      throw Error("overlapping v4 write extent", ErrorCode::corrupt);
    }
  }
  for (const FreedRun& run : freed) release_range(run.member, run.start, run.length);
  for (const Extent& extent : extents) {
    auto position = map.find(extent.logical_offset);
    if (position != map.end()) merge_extent_neighbours(entry, position);
  }
}

void PoolState::merge_extent_neighbours(FileEntry& entry,
                                        std::map<uint64_t, Extent>::iterator position) {
  auto& map = entry.extent_map;
  if (position == map.end()) return;
  if (position != map.begin()) {
    auto previous = std::prev(position);
    Extent& before = previous->second;
    const Extent& current = position->second;
    if (continues(before, current)) {
      before.length += current.length;
      map.erase(position);
      position = previous;
    }
  }
  auto next = std::next(position);
  if (next != map.end()) {
    Extent& current = position->second;
    const Extent& after = next->second;
    if (continues(current, after)) {
      current.length += after.length;
      map.erase(next);
    }
  }
}

void add_extent_run(ExtentRunsByMember& runs, const Extent& extent, const FormatLayout& layout) {
  const uint64_t start = extent.physical_offset;
  runs.at(extent.member).emplace_back(start, start + round_up_to_block(extent.length, layout));
}

void sort_extent_runs(ExtentRunsByMember& runs) {
  // Extents are mostly laid out in the order of their paths, so the lists are often sorted
  // already: a linear test then saves the sort.
  for (auto& list : runs) {
    if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
  }
}

ExtentRunsByMember extent_runs(const PoolState& state) {
  ExtentRunsByMember runs(state.members.size());
  for (const auto& [path, entry] : state.files) {
    for (const auto& [logical, extent] : entry.extent_map)
      add_extent_run(runs, extent, state.layout);
  }
  sort_extent_runs(runs);
  return runs;
}

}  // namespace korven
