#include "engine/journal/journal_replay.h"

#include <algorithm>
#include <vector>

#include "engine/journal/journal_scan.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

// Returns the number of leading records whose stored bytes are identical on every member.
size_t common_prefix(const std::vector<MemberJournalScan>& scans) {
  size_t shortest = SIZE_MAX;
  for (const MemberJournalScan& scan : scans) shortest = std::min(shortest, scan.records.size());
  for (size_t i = 0; i < shortest; ++i) {
    for (const MemberJournalScan& scan : scans) {
      if (scan.records[i].stored != scans[0].records[i].stored) return i;
    }
  }
  return shortest;
}

}  // namespace

void replay_member_journals(PoolState& state) {
  std::vector<MemberJournalScan> scans;
  for (auto& member : state.members) {
    scans.push_back(scan_member_journal(*member, state.layout, state.layout.journal_offset,
                                        state.layout.journal_size, 1));
  }
  const size_t common = common_prefix(scans);
  for (const MemberJournalScan& scan : scans) {
    if (scan.damaged_tail || scan.records.size() > common) state.journal_diverged = true;
  }
  // A diverged v1 pool stays writable: its next commit goes right behind the common records
  // and overwrites, with its terminator, what only some members hold.
  if (state.journal_diverged && state.layout.version != 1) state.writable = false;

  for (size_t i = 0; i < common; ++i) {
    const JournalRecord& record = scans[0].records[i];
    state.apply_journal_record(record.payload);
    state.journal_position +=
        state.layout.version == 1 ? record.stored.size() : state.layout.block_size;
    state.next_sequence += 1;
  }
}

}  // namespace korven
