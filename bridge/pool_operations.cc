#include "bridge/pool_operations.h"

#include <stdexcept>

namespace korven {

void bridge_format_v6(const std::vector<MemberImageSpec>& members,
                      const std::optional<SecureString>& password) {
  if (!password) {
    format_v6_specs(members);
    return;
  }
  if (password->size() < kMinFormatPasswordBytes) {
    throw std::invalid_argument("Korven password must be at least 12 UTF-8 bytes");
  }
  format_v6_specs_encrypted(members, password->bytes());
}

}  // namespace korven
