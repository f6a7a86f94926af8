#ifndef KORVEN_ENGINE_CHECKPOINT_CHECKPOINT_PAYLOAD_H_
#define KORVEN_ENGINE_CHECKPOINT_CHECKPOINT_PAYLOAD_H_

// Checkpoints of v4 to v6 pools and recovery at open: the two slots per member, the payload
// that holds the whole metadata, taking a checkpoint when a journal half fills, the runs and
// checksum pages a checkpoint pins, and rebuilding a pool from the newest common checkpoint
// and the records every member shares.

#include <cstdint>
#include <vector>

#include "engine/space/extent_map.h"
#include "engine/state/pool_records.h"

namespace korven {

struct PoolState;

// The checkpoint payload: the blob of a checkpoint slot, the complete metadata of a v4 to v6
// pool. Integers little-endian and unaligned; a path is a u16 byte count and its UTF-8 bytes.
//
//   tag                  4        "SNP4", "SNP5" or "SNP6"
//   member count         1
//   data tails           8 each   member 0 first
//   v6: root attributes  4
//   v6: root times       4 x 8    creation, last access, last write, change
//   v6: next file ID     8
//   entry count          4
//   entries                       in byte-wise path order:
//     path               2 + n
//     v6: file ID 8, kind 1, attributes 4, times 4 x 8
//     size               8
//     extent count       4
//     extents            21 each  logical 8, physical 8, length 4, member 1; by logical offset
//   v6: root count       4
//   v6: checksum roots   18 each  member 1, group 8, page 1, page CRC 8; by member, then group
//
// PoolState::load_checkpoint_payload (pool_state.h) is the reader.

// Returns the payload of `state`; changes nothing.
// Requires: one data tail per member.
// Throws, with nothing built for the caller: Error full "v4 checkpoint has too many files" or
// "v4 checkpoint has too many extents" past 2^32 - 1, "v4 checkpoint metadata area is full"
// when the entries pass the slot's blob capacity, (v6) "v6 has too many checksum groups" and
// "v6 checkpoint checksum map is full"; Error invalid_path "file path too long".
// With `runs`, the same walk also fills it as extent_runs (extent_map.h) does, for the rebuilds
// that follow a v6 checkpoint; it is complete only when the payload is returned. With
// `blob_hash`, it also returns the payload's FNV-1a-64, hashed as it is built, for the slot's
// header page.
std::vector<uint8_t> build_checkpoint_payload(const PoolState& state,
                                              ExtentRunsByMember* runs = nullptr,
                                              uint64_t* blob_hash = nullptr);

}  // namespace korven

#endif  // KORVEN_ENGINE_CHECKPOINT_CHECKPOINT_PAYLOAD_H_
