#ifndef KORVEN_WINDOWS_RAW_POOL_CHECKS_H_
#define KORVEN_WINDOWS_RAW_POOL_CHECKS_H_

#include <cstdint>
#include <vector>

#include "windows/raw_volume.h"

namespace korven {

// The rules that tell whether opened raw volumes may form one pool, over what each volume
// proved about itself. They read nothing from the volumes, so a set is refused before any
// volume of it is read or written.

// v2: the two members must not share a disk, so that losing one disk never takes both.
// Throws Error invalid_argument "raw members must be on different disks".
void refuse_same_raw_disk(const RawMemberIdentity& a, const RawMemberIdentity& b);

// v3: accepts the members of one set one by one, in list order.
class V3RawMemberChecks {
 public:
  // Checks `member` (whose member size is its usable_length) on its own and against every
  // member accepted before it, in that order, and accepts it.
  // Throws Error invalid_argument, leaving the accepted members as they were:
  // "v3 raw member has invalid geometry" for a size below 256 MiB or off 4096, an empty
  //   partition GUID, a partition length of 0 or below, or an offset plus length beyond 64 bits;
  // "v3 pool capacity exceeds addressable range" when the summed sizes beyond the 128 MiB of
  //   metadata overflow 64 bits;
  // "v3 members have duplicate partition GUIDs" for a partition GUID an earlier member has,
  //   letter case ignored (cloned disks carry the same GUIDs);
  // "v3 raw member partitions overlap" for a byte range of its disk that an earlier member's
  //   partition shares (ranges that only touch do not overlap).
  void accept(const RawMemberIdentity& member);

 private:
  uint64_t capacity_ = 0;
  std::vector<RawMemberIdentity> accepted_;
};

}  // namespace korven

#endif  // KORVEN_WINDOWS_RAW_POOL_CHECKS_H_
