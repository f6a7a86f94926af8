#ifndef KORVEN_WINDOWS_RAW_POOL_H_
#define KORVEN_WINDOWS_RAW_POOL_H_

#include <memory>
#include <vector>

#include "engine/state/pool.h"
#include "windows/raw_volume.h"

namespace korven {

// Pools of format v2 and v3 on raw GPT basic-data partitions instead of member images: v2 on
// exactly two partitions on two different disks, v3 on 2 to 16 partitions each named by its
// expected partition GUID. Every partition is reached through a RawVolume, whose usable length
// is the member size; above it the members are ordinary pool members.
//
// A format never overwrites data: a v2 partition must start with 8 KiB of zeros, a v3
// partition with 128 MiB of zeros, and every identity and safety check of the whole set runs
// before the first byte is written. A format that fails after its first write may leave
// zeroed journal blocks and some headers behind; nothing undoes them. Volumes are closed (and
// so unlocked) when a format returns or fails; an opened pool holds its volumes locked until
// the Pool is destroyed.
//
// The refusals of this unit are Error invalid_argument; the RawVolume's own refusals and
// failures, and the header and journal failures of an open, propagate unchanged.

// v2 size and blank test of one member.
// Throws "raw member size is unsupported" for a size below 256 MiB or off 4096, then "raw
// member starts with nonzero data; refusing to overwrite it" when any of bytes 0 to 8191 is
// not zero; read failures unchanged.
void check_raw_member_blank(RawVolume& volume);

// Opens and checks the volumes of a v3 set in list order (all three strings of each spec) and
// returns them in that order; a failure closes every volume opened so far.
// Throws "v3 requires 2 to 16 members" before opening anything, "v3 requires each expected
// partition GUID" for an empty one (before that spec's volume is opened), and the refusals of
// V3RawMemberChecks::accept (raw_pool_checks.h).
std::vector<std::unique_ptr<RawVolume>> open_v3_raw_members(
    const std::vector<RawMemberSpec>& specs);

// Formats a v2 pool: `a` becomes member 0, `b` member 1. The partition GUIDs of the specs are
// not used: each volume must be the only basic-data partition of its disk.
// Throws "raw members must be on different disks" before either volume is read, then the
// refusals of check_raw_member_blank for a, then for b.
void format_v2_raw(const RawMemberSpec& a, const RawMemberSpec& b);

// Formats a v3 pool; the list order gives the member indexes.
// Throws the refusals of open_v3_raw_members, then "raw member metadata region contains data;
// refusing to overwrite it" when any member's first 128 MiB are not all zero.
void format_v3_raw(const std::vector<RawMemberSpec>& specs);

// Opens a v2 or v3 raw pool read-write. The order of the members is free: each goes to the
// slot its header names. There is no repair-sidecar test.
// Throws (v2) "raw members must be on different disks" and (v3) the refusals of
// open_v3_raw_members, then everything PoolState::assemble throws.
Pool open_v2_raw(const RawMemberSpec& a, const RawMemberSpec& b);
Pool open_v3_raw(const std::vector<RawMemberSpec>& specs);

}  // namespace korven

#endif  // KORVEN_WINDOWS_RAW_POOL_H_
