#include "config/pool_name.h"

#include <stdexcept>

namespace korven {
namespace {

constexpr size_t kMaxPoolNameUnits = 32;

bool is_high_surrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

bool allowed_in_volume_label(char16_t u) {
  if (u < 0x20 || u == 0x7F) return false;
  switch (u) {
    case u'<':
    case u'>':
    case u':':
    case u'/':
    case u'\\':
    case u'|':
    case u'?':
    case u'*':
    case u'"':
      return false;
    default:
      return true;
  }
}

}  // namespace

void validate_pool_name(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxPoolNameUnits) {
    throw std::invalid_argument("pool name must contain 1 to 32 UTF-16 code units");
  }
  if (name.front() == u' ' || name.back() == u' ' || name.back() == u'.') {
    throw std::invalid_argument("pool name cannot start or end with a space or end with a period");
  }
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t u = name[i];
    if (is_high_surrogate(u)) {
      if (i + 1 == name.size() || !is_low_surrogate(name[i + 1])) {
        throw std::invalid_argument("pool name contains an invalid UTF-16 surrogate pair");
      }
      ++i;
    } else if (is_low_surrogate(u)) {
      throw std::invalid_argument("pool name contains an invalid UTF-16 surrogate pair");
    } else if (!allowed_in_volume_label(u)) {
      throw std::invalid_argument(
          "pool name contains a character not allowed in a Windows volume label");
    }
  }
}

}  // namespace korven
