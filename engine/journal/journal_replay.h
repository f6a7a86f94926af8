#ifndef KORVEN_ENGINE_JOURNAL_JOURNAL_REPLAY_H_
#define KORVEN_ENGINE_JOURNAL_JOURNAL_REPLAY_H_

namespace korven {

struct PoolState;

// Replays the journal of a v1 to v3 pool at open: scans every member's journal from its
// start, applies the records every member holds with identical bytes, in order, and leaves
// the journal position behind the last of them. Members whose journals go on beyond those
// records (an extra record, a damaged one) set journal_diverged; v2 and v3 pools are then
// read-only, while a v1 pool stays writable and writes its next record behind the common ones.
// Writes nothing to any member.
// Requires: every slot holds a member whose header has been read.
// Throws the members' read errors and the errors of applying a record, unchanged.
void replay_member_journals(PoolState& state);

}  // namespace korven

#endif  // KORVEN_ENGINE_JOURNAL_JOURNAL_REPLAY_H_
