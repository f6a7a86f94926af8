#ifndef KORVEN_ENGINE_CHECKPOINT_CHECKPOINT_SLOT_H_
#define KORVEN_ENGINE_CHECKPOINT_CHECKPOINT_SLOT_H_

#include <cstdint>
#include <vector>

#include "engine/layout/checkpoint_format.h"
#include "engine/layout/format_layout.h"

namespace korven {

class PoolMember;

// Writes `record` into slot `slot` of `member`, durably, in three steps each followed by a
// sync: the old header page is zeroed, the blob is written, then the new header page. An
// interrupted write therefore leaves a slot that reads as not valid, never a header that
// describes a half-written blob.
// Throws Error full "v4 checkpoint metadata area is full", before anything is written, unless:
// half <= 1, generation != 0, next_sequence != 0, slot == checkpoint_slot_of(generation),
// half == slot and the blob is at most kCheckpointMaxBlob bytes. Member write and sync failures
// propagate unchanged.
void write_checkpoint_slot(PoolMember& member, uint32_t slot, const CheckpointRecord& record,
                           const FormatLayout& layout);

// The same with the header page given: `header_page` must be what checkpoint_header_page
// returned for `record`, so a checkpoint written to every member hashes its blob only once.
void write_checkpoint_slot(PoolMember& member, uint32_t slot, const CheckpointRecord& record,
                           const std::vector<uint8_t>& header_page);

// Returns the header page that describes `record` in a slot of `layout`: magic, fields, the
// blob's hash and the page's own hash.
std::vector<uint8_t> checkpoint_header_page(const CheckpointRecord& record,
                                            const FormatLayout& layout);
// The same with the FNV-1a-64 of record.blob given (as build_checkpoint_payload returns it),
// so that a blob hashed while it was built is not hashed again.
std::vector<uint8_t> checkpoint_header_page(const CheckpointRecord& record,
                                            const FormatLayout& layout, uint64_t blob_hash);

// Returns slot `slot` of `member`, valid only when its header page carries the layout's magic,
// a half of 0 or 1, a non-zero generation and next sequence, the parity of its slot, a half
// equal to the slot, a blob length within kCheckpointMaxBlob and a right page hash, and when
// the blob then read matches its hash. The blob is read only once the page has passed. A slot
// number above 1 reads nothing and is not valid.
// Throws only the member's read errors, unchanged.
CheckpointSlot read_checkpoint_slot(PoolMember& member, uint32_t slot, const FormatLayout& layout);

}  // namespace korven

#endif  // KORVEN_ENGINE_CHECKPOINT_CHECKPOINT_SLOT_H_
