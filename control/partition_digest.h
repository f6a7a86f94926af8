#ifndef KORVEN_CONTROL_PARTITION_DIGEST_H_
#define KORVEN_CONTROL_PARTITION_DIGEST_H_

namespace korven {

// The SHA-256 of the partition script shipped with this build, as 64 lower-case hexadecimal
// digits. Computed from control/korven-partitions.ps1 when the build is configured.
const char* pinned_partition_helper_digest();

}  // namespace korven

#endif  // KORVEN_CONTROL_PARTITION_DIGEST_H_
