// Recovery of a v4 to v6 pool at open: the newest checkpoint every member holds identically,
// then the journal records since that checkpoint that every member shares.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/error.h"
#include "engine/journal/journal_scan.h"
#include "engine/layout/checkpoint_format.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

bool same_checkpoint(const CheckpointSlot& a, const CheckpointSlot& b) {
  return b.valid && a.generation == b.generation && a.next_sequence == b.next_sequence &&
         a.half == b.half && a.blob == b.blob;
}

// Returns slot `slot` as member 0 holds it when every member holds it valid and identical.
std::optional<CheckpointSlot> common_slot(PoolState& state, uint32_t slot) {
  if (state.members.empty()) return std::nullopt;
  CheckpointSlot first = read_checkpoint_slot(*state.members[0], slot, state.layout);
  if (!first.valid) return std::nullopt;
  for (size_t m = 1; m < state.members.size(); ++m) {
    if (!same_checkpoint(first, read_checkpoint_slot(*state.members[m], slot, state.layout))) {
      return std::nullopt;
    }
  }
  return first;
}

bool all_zero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Stores a zero block at `offset` on every member where the block, read through `read`, is not
// all zero, and makes each such write durable. Members already zero there are not written.
void zero_block_on_members(PoolState& state, uint64_t offset,
                           void (PoolMember::*read)(uint64_t, void*, uint64_t)) {
  std::vector<uint8_t> block(state.layout.block_size);
  const std::vector<uint8_t> zeros(state.layout.block_size, 0);
  for (auto& member : state.members) {
    ((*member).*read)(offset, block.data(), block.size());
    if (all_zero(block)) continue;
    member->write(offset, zeros.data(), zeros.size());
    member->sync();
  }
}

}  // namespace

void PoolState::recover_from_members() {
  std::optional<CheckpointSlot> chosen;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    std::optional<CheckpointSlot> candidate = common_slot(*this, slot);
    if (candidate && (!chosen || candidate->generation > chosen->generation)) {
      chosen = std::move(candidate);
    }
  }
  if (!chosen) refuse_corrupt("v4 has no common valid checkpoint");

  journal_half = chosen->half;
  next_sequence = chosen->next_sequence;
  checkpoint_generation = chosen->generation;
  std::vector<std::vector<ByteRange>> runs;
  load_checkpoint_payload(chosen->blob, &runs);
  chosen.reset();  // the payload can be large; the namespace holds its content now
  if (layout.version == 6) rebuild_checkpoint_pins(runs);

  journal_position = journal_half_start(journal_half);
  std::vector<MemberJournalScan> scans;
  for (auto& member : members) {
    scans.push_back(
        scan_member_journal(*member, layout, journal_position, kJournalHalfSize, next_sequence));
  }

  size_t lo = SIZE_MAX;
  size_t hi = 0;
  for (const MemberJournalScan& scan : scans) {
    if (scan.damaged_tail) refuse_corrupt("v4 journal contains a damaged record");
    lo = std::min(lo, scan.records.size());
    hi = std::max(hi, scan.records.size());
  }
  if (hi - lo >= 2) refuse_corrupt("v4 journal copies have different histories");
  for (size_t i = 0; i < hi; ++i) {
    const std::vector<uint8_t>* first = nullptr;
    for (const MemberJournalScan& scan : scans) {
      if (i >= scan.records.size()) continue;
      if (first == nullptr) {
        first = &scan.records[i].stored;
      } else if (scan.records[i].stored != *first) {
        refuse_corrupt("v4 journal copies disagree");
      }
    }
  }
  // A record a power cut tore on one member counts as not held there; where another member
  // holds it whole, what did reach the torn copy must be that record's beginning.
  for (const MemberJournalScan& scan : scans) {
    const size_t i = scan.records.size();
    if (scan.torn_record.empty() || i >= hi) continue;
    const MemberJournalScan& whole =
        *std::find_if(scans.begin(), scans.end(),
                      [i](const MemberJournalScan& s) { return s.records.size() > i; });
    const std::vector<uint8_t>& stored = whole.records[i].stored;
    if (scan.torn_record.size() > stored.size() ||
        !std::equal(scan.torn_record.begin(), scan.torn_record.end(), stored.begin())) {
      refuse_corrupt("v4 journal copies disagree");
    }
  }
  if (hi != lo) {
    // The last commit reached only some members: keep what all of them hold, change nothing.
    writable = false;
    journal_diverged = true;
  }

  for (size_t i = 0; i < lo; ++i) {
    apply_journal_record(scans[0].records[i].payload);
    journal_position += layout.block_size;
    next_sequence += 1;
  }

  if (!writable) return;
  // The next record must go over zeros, the only ground on which the scan can tell a record
  // a power cut tore from damage. A torn record or terminator, a leftover of the half's
  // earlier use, or this same zero block cut short by a cut during an earlier open, can lie
  // there now. A cut of this write leaves a zero first sector, which the scan takes as the
  // journal's end, so the next open comes here again.
  if (journal_position + layout.block_size <= journal_half_start(journal_half) + kJournalHalfSize) {
    zero_block_on_members(*this, journal_position, &PoolMember::read_journal);
  }
  // A checkpoint interrupted after its new slot was complete can leave the older slot valid;
  // wipe it so that it can never be chosen over a newer checkpoint again.
  zero_block_on_members(*this,
                        checkpoint_header_offset(checkpoint_slot_of(checkpoint_generation) ^ 1),
                        &PoolMember::read);
}

}  // namespace korven
