#include "engine/space/write_allocation.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "engine/error.h"
#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"

namespace korven {
namespace {

struct Candidate {
  uint8_t member = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  bool from_tail = false;
};

using UsedRanges = std::set<std::pair<uint8_t, uint64_t>>;  // (member, range start)

// The working view of one allocation: the members' data ends and a private copy of the tails.
class Allocator {
 public:
  explicit Allocator(const PoolState& state) : state_(state), tails_(state.data_tails) {
    for (const auto& member : state.members) {
      ends_.push_back(data_area_end(state.layout.version, member->header.member_size));
    }
  }

  size_t member_count() const { return ends_.size(); }
  uint64_t tail(uint8_t member) const { return tails_[member]; }
  uint64_t tail_room(uint8_t member) const {
    return ends_[member] > tails_[member] ? ends_[member] - tails_[member] : 0;
  }
  void advance_tail(uint8_t member, uint64_t length) { tails_[member] += length; }

  // The smallest free range of any member that holds `remaining` and is not used yet; on
  // equal lengths the lower member.
  std::optional<Candidate> best_fit(uint64_t remaining, const UsedRanges& used) const {
    std::optional<Candidate> best;
    for (size_t m = 0; m < member_count() && m < state_.free_space.size(); ++m) {
      const auto& by_length = state_.free_space[m].by_length;
      for (auto it = by_length.lower_bound({remaining, 0}); it != by_length.end(); ++it) {
        if (used.contains({static_cast<uint8_t>(m), it->second})) continue;
        if (!best || it->first < best->size) {
          best = Candidate{static_cast<uint8_t>(m), it->second, it->first, false};
        }
        break;
      }
    }
    return best;
  }

  // The member with the most tail room when that room holds all of `remaining`.
  std::optional<Candidate> most_tail_room(uint64_t remaining) const {
    std::optional<Candidate> best;
    for (size_t m = 0; m < member_count(); ++m) {
      const uint8_t member = static_cast<uint8_t>(m);
      const uint64_t room = tail_room(member);
      if (room >= remaining && (!best || room > best->size)) {
        best = Candidate{member, tail(member), room, true};
      }
    }
    return best;
  }

  // The largest single piece left: each member's tail room, then its largest unused free
  // range. Only a strictly larger piece wins, so ties go to the lower member and to the tail.
  std::optional<Candidate> largest_piece(const UsedRanges& used) const {
    const uint64_t block = state_.layout.block_size;
    std::optional<Candidate> best;
    for (size_t m = 0; m < member_count(); ++m) {
      const uint8_t member = static_cast<uint8_t>(m);
      const uint64_t room = tail_room(member);
      if (room >= block && (!best || room > best->size)) {
        best = Candidate{member, tail(member), room, true};
      }
      if (m >= state_.free_space.size()) continue;
      const auto& by_length = state_.free_space[m].by_length;
      for (auto it = by_length.rbegin(); it != by_length.rend(); ++it) {
        if (used.contains({member, it->second})) continue;
        if (!best || it->first > best->size) {
          best = Candidate{member, it->second, it->first, false};
        }
        break;
      }
    }
    return best;
  }

 private:
  const PoolState& state_;
  std::vector<uint64_t> tails_;
  std::vector<uint64_t> ends_;
};

}  // namespace

std::vector<Extent> allocate_write_extents(const PoolState& state, const FileEntry& entry,
                                           uint64_t logical_start, uint32_t length) {
  const uint64_t block = state.layout.block_size;
  const size_t max_extents = state.layout.version == 6 ? kMaxWriteExtentsV6 : kMaxWriteExtentsV4;
  Allocator allocator(state);
  UsedRanges used;
  std::vector<Extent> result;

  // A write that continues the file right behind its last run, which itself ends at its
  // member's data tail, goes to that tail first, so the run simply grows.
  std::optional<uint8_t> extension;
  if (!entry.extent_map.empty()) {
    const Extent& last = entry.extent_map.rbegin()->second;
    if (last.logical_offset + last.length == logical_start &&
        last.member < allocator.member_count() &&
        round_up_to_block(last.physical_offset + last.length, state.layout) ==
            state.data_tails[last.member]) {
      extension = last.member;
    }
  }

  uint64_t remaining = length;
  uint64_t logical = logical_start;
  while (remaining > 0) {
    std::optional<Candidate> candidate;
    if (extension && allocator.tail_room(*extension) >= block) {
// GCC 12 at -Os loses track of the optional being set once tail() is inlined, and calls its
// value maybe uninitialized; it is tested just above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
      candidate =
          Candidate{*extension, allocator.tail(*extension), allocator.tail_room(*extension), true};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    if (!candidate) candidate = allocator.best_fit(remaining, used);
    if (!candidate) candidate = allocator.most_tail_room(remaining);
    if (!candidate) candidate = allocator.largest_piece(used);
    if (!candidate) throw Error("pool is out of data space", ErrorCode::out_of_space);

    const uint64_t piece = std::min(remaining, candidate->size);
    if (piece < block || piece % block != 0) {
      throw Error("unaligned v4 free range", ErrorCode::corrupt);
    }
    result.push_back({logical, candidate->start, static_cast<uint32_t>(piece), candidate->member});
    if (result.size() > max_extents) {
      throw Error("v4 write is too fragmented for one record", ErrorCode::full);
    }
    if (candidate->from_tail) {
      allocator.advance_tail(candidate->member, piece);
    } else {
      used.insert({candidate->member, candidate->start});
    }
    logical += piece;
    remaining -= piece;
    extension.reset();
  }
  return result;
}

}  // namespace korven
