// Taking a checkpoint of a v4 to v6 pool, and the two rebuilds that follow the loading or
// (v6) the taking of one: the pinned runs with their snapshot of the checksum roots, and the
// free space.
#include <algorithm>
#include <utility>
#include <vector>

#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/error.h"
#include "engine/layout/checkpoint_format.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

void write_zero_block(PoolMember& member, uint64_t offset, uint64_t block_size) {
  const std::vector<uint8_t> zeros(block_size, 0);
  member.write(offset, zeros.data(), zeros.size());
  member.sync();
}

}  // namespace

void PoolState::take_checkpoint() {
  // v6 rebuilds its pins and free space from the extents the payload walk passes anyway.
  ExtentRunsByMember runs;
  std::vector<uint8_t> payload =
      build_checkpoint_payload(*this, layout.version == 6 ? &runs : nullptr);
  if (payload.size() > kCheckpointMaxBlob) {
    throw Error("v4 checkpoint metadata area is full", ErrorCode::full);
  }
  const uint8_t new_half = static_cast<uint8_t>(1 - journal_half);
  const uint32_t slot = static_cast<uint32_t>(checkpoint_generation & 1);
  const uint64_t new_half_start = journal_half_start(new_half);

  // The new half must begin with a terminator before any member names it.
  for (auto& member : members) write_zero_block(*member, new_half_start, layout.block_size);

  const CheckpointRecord record{checkpoint_generation + 1, next_sequence, new_half,
                                std::move(payload)};
  const std::vector<uint8_t> header_page = checkpoint_header_page(record, layout);
  for (auto& member : members) write_checkpoint_slot(*member, slot, record, header_page);

  // Until this reaches a member, it still holds the previous checkpoint and half intact.
  for (auto& member : members) {
    write_zero_block(*member, checkpoint_header_offset(1 - slot), layout.block_size);
  }

  checkpoint_generation += 1;
  journal_half = new_half;
  journal_position = new_half_start;
  if (layout.version == 6) {
    rebuild_checkpoint_pins(runs);
    rebuild_free_space(runs);
  }
}

void PoolState::checkpoint_if_journal_half_full() {
  const uint64_t half_end = journal_half_start(journal_half) + kJournalHalfSize;
  // One record block and the terminator block behind it.
  if (journal_position + 2 * uint64_t{layout.block_size} <= half_end) return;
  take_write_path_checkpoint();
}

void PoolState::take_write_path_checkpoint() {
  try {
    take_checkpoint();
  } catch (const Error& e) {
    if (e.code != ErrorCode::full) writable = false;
    throw;
  } catch (...) {
    writable = false;
    throw;
  }
}

void PoolState::rebuild_checkpoint_pins() {
  rebuild_checkpoint_pins(extent_runs(*this));
}

void PoolState::rebuild_checkpoint_pins(const std::vector<std::vector<ByteRange>>& runs) {
  pinned_ranges.assign(members.size(), {});
  checkpoint_roots = checksum_roots;
  for (size_t m = 0; m < runs.size(); ++m) {
    std::vector<ByteRange>& merged = pinned_ranges[m];
    for (const ByteRange& run : runs[m]) {
      if (!merged.empty() && run.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, run.second);
      } else {
        merged.push_back(run);
      }
    }
  }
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
