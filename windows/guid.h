#ifndef KORVEN_WINDOWS_GUID_H_
#define KORVEN_WINDOWS_GUID_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/guid.h"

namespace korven {

// GPT partition types.
inline constexpr Guid kBasicDataPartitionType{
    0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
inline constexpr Guid kEfiSystemPartitionType{
    0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

// Returns the GUID of a 36-unit text with '-' at indexes 8, 13, 18 and 23, or of such a text
// inside '{' and '}' (38 units); hex digits of either case. Throws Error invalid_argument
// "invalid GUID" for anything else.
Guid parse_guid(std::u16string_view text);

// Returns the value of `count` hex digits of `text` from `index`, most significant first.
// Throws Error invalid_argument "invalid GUID" for a unit that is not a hex digit or a range
// that leaves the text.
uint64_t parse_guid_hex(std::u16string_view text, size_t index, size_t count);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, 36 units.
std::u16string format_guid(const Guid& guid);
// The same inside braces, 38 units.
std::u16string format_guid_braced(const Guid& guid);

}  // namespace korven

#endif  // KORVEN_WINDOWS_GUID_H_
