#ifndef KORVEN_BRIDGE_POOL_OPERATIONS_H_
#define KORVEN_BRIDGE_POOL_OPERATIONS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/mount_config.h"
#include "crypto/secure_string.h"
#include "engine/pool/format_pool.h"

namespace korven {

// The shortest password a new encrypted pool accepts, in UTF-8 bytes.
inline constexpr size_t kMinFormatPasswordBytes = 12;

// Formats a new v6 pool on the images of `members`: plain without a password, encrypted with
// exactly the password's bytes otherwise. Throws std::invalid_argument "Korven password must be
// at least 12 UTF-8 bytes" for a shorter password, before anything is created; every other
// refusal is the format's, among them the upper limit of 4096 UTF-8 bytes that a mount can hand
// over. Images created before a later failure stay on disk.
void bridge_format_v6(const std::vector<MemberImageSpec>& members,
                      const std::optional<SecureString>& password);

// What a verification found.
struct VerifyResult {
  uint64_t capacity = 0;   // the pool's data capacity in bytes
  uint64_t available = 0;  // its free data bytes
  uint64_t issues = 0;     // bad data blocks the scrub found
  bool incomplete_tail = false;
};

// Verifies the v6 pool of `config` without changing it: checks the password against the first
// member's header, opens the pool read-only (encrypted with the password's bytes when one is
// given), takes capacity, free bytes and the incomplete-commit flag, then scrubs every extent.
// The pool is closed before returning, also on failure. Throws what those steps throw; a pool
// whose members have an incomplete final commit fails in the scrub with its message.
VerifyResult verify_pool(const MountConfig& config, const std::optional<SecureString>& password);

}  // namespace korven

#endif  // KORVEN_BRIDGE_POOL_OPERATIONS_H_
