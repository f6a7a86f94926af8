// Taking a checkpoint of a v4 to v6 pool; for v6, followed by the rebuilds of its pins
// (checkpoint_pins.cc) and of free space (free_space.cc) from the runs the payload walk found.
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
  uint64_t blob_hash = 0;
  std::vector<uint8_t> payload =
      build_checkpoint_payload(*this, layout.version == 6 ? &runs : nullptr, &blob_hash);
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
  const std::vector<uint8_t> header_page = checkpoint_header_page(record, layout, blob_hash);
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

}  // namespace korven
