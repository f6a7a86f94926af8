#include "control/pool_password.h"

#include <stdexcept>

#include "engine/member/member_header_io.h"

namespace korven {

bool pool_is_encrypted(const MountConfig& config) {
  if (config.members.empty()) throw std::invalid_argument("mount config has no members");
  bool encrypted = member_image_is_encrypted(config.members.front());
  if (!encrypted && config.require_encrypted) {
    throw std::runtime_error("this mount config requires an encrypted pool");
  }
  return encrypted;
}

void check_password(const MountConfig& config, const SecureString* password) {
  if (pool_is_encrypted(config)) {
    if (password == nullptr || password->empty()) {
      throw std::runtime_error("encrypted pool requires its password");
    }
  } else if (password != nullptr) {
    throw std::runtime_error("password supplied for an unencrypted pool");
  }
}

}  // namespace korven
