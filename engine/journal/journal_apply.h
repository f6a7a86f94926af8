#ifndef KORVEN_ENGINE_JOURNAL_JOURNAL_APPLY_H_
#define KORVEN_ENGINE_JOURNAL_JOURNAL_APPLY_H_

#include "engine/journal/payload_reader.h"
#include "engine/state/pool_records.h"
#include "engine/state/pool_state.h"

namespace korven {

// The application of each operation behind PoolState::apply_journal_record, which has read the
// operation code. Each reads its fields from `reader`, checks them against the state before
// its first change and then applies them, so a record refused by those checks changes nothing.
// A failure while the change is under way keeps what was done so far: a v4 to v6 write takes
// the space of its extents one by one, and when a later extent reuses a live block or overlaps
// the map, the earlier extents' space stays taken (so does a failed release_range). No caller
// goes on with such a state: a live commit clears `writable` and an open fails. Failures are
// Error corrupt unless a lookup or path rule throws its own code.

void apply_create_record(PoolState& state, PayloadReader& reader);
void apply_truncate_record(PoolState& state, PayloadReader& reader);
void apply_remove_record(PoolState& state, PayloadReader& reader);
void apply_rename_record(PoolState& state, PayloadReader& reader);
void apply_set_metadata_record(PoolState& state, PayloadReader& reader);
void apply_overwrite_record(PoolState& state, PayloadReader& reader);
void apply_replace_record(PoolState& state, PayloadReader& reader);
void apply_write_record(PoolState& state, PayloadReader& reader);

// Returns the whole run of `extent` (its length rounded up to a block) to free space.
void free_extent(PoolState& state, const Extent& extent);

}  // namespace korven

#endif  // KORVEN_ENGINE_JOURNAL_JOURNAL_APPLY_H_
