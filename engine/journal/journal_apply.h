#ifndef KORVEN_ENGINE_JOURNAL_APPLY_H_
#define KORVEN_ENGINE_JOURNAL_APPLY_H_

#include "engine/journal/payload_reader.h"
#include "engine/state/pool_records.h"
#include "engine/state/pool_state.h"

namespace korven {

// The application of each operation behind PoolState::apply_journal_record, which has read the
// operation code. Each reads its fields from `reader`, checks them against the state before
// its first change and then applies them. Failures are Error corrupt unless a lookup or path
// rule throws its own code.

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

#endif  // KORVEN_ENGINE_JOURNAL_APPLY_H_
