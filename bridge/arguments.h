#ifndef KORVEN_BRIDGE_ARGUMENTS_H_
#define KORVEN_BRIDGE_ARGUMENTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

// The longest text argument, in UTF-16 units, without its NUL.
inline constexpr size_t kMaxWideArgumentUnits = 32766;

// The most members a pool has.
inline constexpr uint32_t kMaxMemberPaths = 16;

// Reads a NUL-terminated UTF-16 argument whose display name is `name` ("config path", ...).
// Looks at no more than the first 32,767 units, and copies the units unchanged.
// A null `text` is the empty string when optional. Throws std::invalid_argument with `name` in
// front of " is missing" (null and required), " is too long" (no NUL among the first 32,767
// units) or " is empty" (empty and required).
std::u16string read_wide_argument(const char16_t* text, std::string_view name, bool required);

// Reads `count` required "member path" arguments in order. Throws std::invalid_argument
// "member list needs 1 to 16 paths" for a null array or a count of 0 or above 16, else the
// first failure of read_wide_argument.
std::vector<std::u16string> read_member_path_list(const char16_t* const* paths, uint32_t count);

// Reads a drive argument: the low 16 bits are one UTF-16 unit; a-z are upper-cased. Returns the
// letter A-Z; anything else throws std::invalid_argument "drive must be an A-Z letter".
char16_t read_drive_argument(uint32_t drive);

}  // namespace korven

#endif  // KORVEN_BRIDGE_ARGUMENTS_H_
