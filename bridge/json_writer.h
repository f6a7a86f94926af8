#ifndef KORVEN_BRIDGE_JSON_WRITER_H_
#define KORVEN_BRIDGE_JSON_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

// Writers of the compact JSON the exports answer with. Each appends one value to `doc`, which
// holds UTF-8.

// Appends `text` as a JSON string: quoted; '"' and '\' after a backslash; backspace, form feed,
// line feed, carriage return and tab as \b \f \n \r \t; other bytes below 0x20 as \u00xx in
// lower-case hex; every other byte of the UTF-8 form unchanged ('/' and 0x7F included).
// Throws std::invalid_argument "text is too long" above 2,147,483,647 units and "invalid UTF-16
// text" for an unpaired surrogate; `doc` is then unchanged.
void append_json_string(std::string& doc, std::u16string_view text);

// Appends "[", the strings separated by single commas, "]".
void append_json_string_array(std::string& doc, const std::vector<std::u16string>& list);

// Appends a number in decimal, without sign, leading zeros or exponent.
void append_json_u64(std::string& doc, uint64_t value);

// Appends null for an absent value, else the number.
void append_json_optional_u64(std::string& doc, std::optional<uint64_t> value);
void append_json_optional_u32(std::string& doc, std::optional<uint32_t> value);

// Appends true or false.
void append_json_bool(std::string& doc, bool value);

// Appends a drive as a two-character string: the letter and a colon ("Q:").
// Requires: `letter` is an upper-case letter A-Z.
void append_json_drive(std::string& doc, char16_t letter);

}  // namespace korven

#endif  // KORVEN_BRIDGE_JSON_WRITER_H_
