// Reading file data. v1 to v3 files are logs of runs, read newest first over zeros; v4 to v6
// files have extent maps, and v5 and v6 verify every block they read.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/wipe.h"
#include "engine/error.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool.h"

namespace korven {
namespace {

// Verified reads never cover more than this many blocks per call.
constexpr uint64_t kMaxVerifiedBlocks = 256;

// v1 to v3: a later run shadows an earlier one where they overlap, so the runs are visited
// newest first and each fills only what no newer run has filled.
void read_run_log(const PoolState& state, const FileEntry& entry, uint64_t offset,
                  std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  std::vector<std::pair<uint64_t, uint64_t>> pending{{offset, offset + out.size()}};
  for (auto run = entry.extents.rbegin(); run != entry.extents.rend() && !pending.empty(); ++run) {
    const uint64_t run_start = run->logical_offset;
    const uint64_t run_end = run_start + run->length;
    std::vector<std::pair<uint64_t, uint64_t>> still_pending;
    for (const auto& [start, end] : pending) {
      if (end <= run_start || start >= run_end) {
        still_pending.emplace_back(start, end);
        continue;
      }
      const uint64_t part_start = std::max(start, run_start);
      const uint64_t part_end = std::min(end, run_end);
      state.members.at(run->member)
          ->read(run->physical_offset + (part_start - run_start),
                 out.data() + (part_start - offset), part_end - part_start);
      if (start < part_start) still_pending.emplace_back(start, part_start);
      if (part_end < end) still_pending.emplace_back(part_end, end);
    }
    pending = std::move(still_pending);
  }
}

}  // namespace

void PoolState::read_file_range(const FileEntry& entry, uint64_t offset,
                                std::span<uint8_t> destination) const {
  const uint64_t size = entry.metadata.size;
  if (offset >= size || destination.empty()) {
    std::fill(destination.begin(), destination.end(), 0);
    return;
  }
  const uint64_t end = offset + std::min<uint64_t>(size - offset, destination.size());
  const uint64_t block = layout.block_size;
  // Only bytes that no extent covers are zeroed, as the walk passes them: everything before
  // `filled` (a file offset) holds its bytes already.
  uint64_t filled = offset;
  const auto zero_up_to = [&](uint64_t to) {
    if (to > filled) {
      std::fill(destination.begin() + static_cast<ptrdiff_t>(filled - offset),
                destination.begin() + static_cast<ptrdiff_t>(to - offset), 0);
      filled = to;
    }
  };

  const auto& map = entry.extent_map;
  auto it = map.upper_bound(offset);
  if (it != map.begin()) --it;
  for (; it != map.end() && it->second.logical_offset < end; ++it) {
    const Extent& extent = it->second;
    const uint64_t overlap_start = std::max(extent.logical_offset, offset);
    const uint64_t overlap_end = std::min(extent.logical_offset + extent.length, end);
    if (overlap_start >= overlap_end) continue;
    zero_up_to(overlap_start);
    PoolMember& member = *members.at(extent.member);
    if (layout.version == 4) {
      const uint64_t physical = extent.physical_offset + (overlap_start - extent.logical_offset);
      if (checksum_page_cache.continues_read(member, physical)) member.device->hint_sequential();
      member.read(physical, destination.data() + (overlap_start - offset),
                  overlap_end - overlap_start);
      checksum_page_cache.note_read_end(member, physical + (overlap_end - overlap_start));
      filled = overlap_end;
      continue;
    }

    // Whole blocks, at most 256 per verified read; a batch that reaches outside the overlap
    // goes through a scratch buffer so only the overlap reaches the caller.
    uint64_t at = overlap_start - (overlap_start - extent.logical_offset) % block;
    const uint64_t overlap_end_rounded = round_up_to_block(overlap_end, layout);
    while (at < overlap_end) {
      const uint64_t batch =
          std::min((overlap_end_rounded - at) / block, kMaxVerifiedBlocks) * block;
      const uint64_t physical = extent.physical_offset + (at - extent.logical_offset);
      const auto verified_read = [&](std::span<uint8_t> target) {
        if (layout.version == 6) {
          read_verified_v6(extent.member, physical, target, nullptr);
        } else {
          read_verified_v5(extent.member, physical, target, nullptr);
        }
      };
      if (at >= overlap_start && at + batch <= overlap_end) {
        verified_read(destination.subspan(at - offset, batch));
      } else {
        std::vector<uint8_t> scratch(batch, 0);
        WipeOnExit wipe(scratch.data(), scratch.size());
        verified_read(scratch);
        const uint64_t part_start = std::max(at, overlap_start);
        const uint64_t part_end = std::min(at + batch, overlap_end);
        std::memcpy(destination.data() + (part_start - offset), scratch.data() + (part_start - at),
                    part_end - part_start);
      }
      at += batch;
    }
    filled = overlap_end;
  }
  // The gaps after the last extent and everything past the end of the file.
  zero_up_to(offset + destination.size());
}

uint64_t Pool::read_file(std::string_view path, uint64_t offset, std::span<uint8_t> buffer) const {
  std::scoped_lock lock(state->mutex);
  const FileEntry& entry = state->find_entry(path);
  if (entry.metadata.kind == kKindDirectory) {
    throw Error("cannot read a directory", ErrorCode::invalid_argument);
  }
  if (offset >= entry.metadata.size || buffer.empty()) return 0;
  const uint64_t n = std::min<uint64_t>(entry.metadata.size - offset, buffer.size());
  const std::span<uint8_t> out = buffer.first(n);
  if (state->layout.version <= 3) {
    read_run_log(*state, entry, offset, out);
    return n;
  }
  try {
    state->read_file_range(entry, offset, out);
  } catch (const Error& e) {
    if (e.code != ErrorCode::corrupt) throw;
    throw Error("file " + std::string(path) + ": " + e.what(), ErrorCode::corrupt);
  }
  return n;
}

}  // namespace korven
