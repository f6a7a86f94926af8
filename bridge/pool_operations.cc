/*
 * Connects the format and verify requests to the pool engine. The format chooses the plain or the
 * encrypted format by whether a password is present. The verify checks the password, opens the
 * pool read-only and then scrubs it.
 */
#include "bridge/pool_operations.h"

#include <stdexcept>

#include "control/pool_password.h"
#include "engine/state/pool.h"

namespace korven {

void bridge_format_v6(const std::vector<MemberImageSpec>& members,
                      const std::optional<SecureString>& password) {
  if (!password) {
    format_v6_specs(members);
    return;
  }
  // size() counts UTF-8 bytes, not characters; for example, six two-byte characters make 12 bytes
  // and pass.
  if (password->size() < kMinFormatPasswordBytes) {
    throw std::invalid_argument("Korven password must be at least 12 UTF-8 bytes");
  }
  format_v6_specs_encrypted(members, password->bytes());
}

VerifyResult verify_pool(const MountConfig& config, const std::optional<SecureString>& password) {
  // The password is checked before any member is opened.
  check_password(config, password ? &*password : nullptr);
  // The pool closes when it leaves this scope, on every path.
  Pool pool = password ? Pool::open_v6_encrypted_read_only(config.members, password->bytes())
                       : Pool::open_v6_read_only(config.members);
  VerifyResult result;
  result.capacity = pool.capacity_bytes();
  result.available = pool.free_bytes();
  result.incomplete_tail = pool.has_incomplete_final_commit();
  // The scrub runs after capacity, free bytes and the tail flag have been read.
  result.issues = pool.scrub();
  return result;
}

}  // namespace korven
