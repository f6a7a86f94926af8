#ifndef KORVEN_CONTROL_POOL_PASSWORD_H_
#define KORVEN_CONTROL_POOL_PASSWORD_H_

#include "config/mount_config.h"
#include "crypto/secure_string.h"

namespace korven {

// Returns whether the config's pool is encrypted, as the header of its first member image says.
// Throws std::invalid_argument "mount config has no members", std::runtime_error "this mount
// config requires an encrypted pool" for a plain pool whose config requires encryption, and the
// errors of reading the header.
bool pool_is_encrypted(const MountConfig& config);

// Checks `password` (null: none) against the pool: an encrypted pool needs a non-empty one, a
// plain pool none at all. Throws as pool_is_encrypted, then std::runtime_error "encrypted pool
// requires its password" or "password supplied for an unencrypted pool" (an empty one too).
void check_password(const MountConfig& config, const SecureString* password);

}  // namespace korven

#endif  // KORVEN_CONTROL_POOL_PASSWORD_H_
