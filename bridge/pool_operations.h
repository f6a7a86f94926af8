#ifndef KORVEN_BRIDGE_POOL_OPERATIONS_H_
#define KORVEN_BRIDGE_POOL_OPERATIONS_H_

#include <cstddef>
#include <optional>
#include <vector>

#include "crypto/secure_string.h"
#include "engine/format_pool.h"

namespace korven {

// The shortest password a new encrypted pool accepts, in UTF-8 bytes.
inline constexpr size_t kMinFormatPasswordBytes = 12;

// Formats a new v6 pool on the images of `members`: plain without a password, encrypted with
// exactly the password's bytes otherwise. Throws std::invalid_argument "Korven password must be
// at least 12 UTF-8 bytes" for a shorter password, before anything is created; every other
// refusal is the format's. Images created before a later failure stay on disk.
void bridge_format_v6(const std::vector<MemberImageSpec>& members,
                      const std::optional<SecureString>& password);

}  // namespace korven

#endif  // KORVEN_BRIDGE_POOL_OPERATIONS_H_
