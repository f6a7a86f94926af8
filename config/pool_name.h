#ifndef KORVEN_CONFIG_POOL_NAME_H_
#define KORVEN_CONFIG_POOL_NAME_H_

#include <string_view>

namespace korven {

// Checks a pool name: 1 to 32 UTF-16 units, no leading space, no trailing space or period, and
// only units a Windows volume label may hold, surrogates in pairs. The first broken rule, in
// that order, throws std::invalid_argument with its message.
void validate_pool_name(std::u16string_view name);

}  // namespace korven

#endif  // KORVEN_CONFIG_POOL_NAME_H_
