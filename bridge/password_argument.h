#ifndef KORVEN_BRIDGE_PASSWORD_ARGUMENT_H_
#define KORVEN_BRIDGE_PASSWORD_ARGUMENT_H_

#include <cstdint>
#include <optional>

#include "crypto/secure_string.h"

namespace korven {

// The longest password argument, in UTF-16 units.
inline constexpr uint32_t kMaxPasswordUnits = 4096;

// Reads a password argument: `length` UTF-16 units at `password`, which need no terminator.
// Returns nullopt for a null pointer with length 0, else the password as UTF-8 bytes. The
// UTF-8 form is built in one buffer of its exact size that becomes the SecureString's own, so no
// copy of the password is left behind in released memory.
// Throws std::invalid_argument, checked in this order: "password length is zero" (length 0 with a
// pointer), "password pointer or length is invalid" (null with a length, or above 4,096 units),
// "password contains a null character", "password is not valid Unicode" (an unpaired
// surrogate), "password conversion failed".
std::optional<SecureString> read_password_argument(const char16_t* password, uint32_t length);

}  // namespace korven

#endif  // KORVEN_BRIDGE_PASSWORD_ARGUMENT_H_
