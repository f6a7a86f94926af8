#ifndef KORVEN_ENGINE_STATE_PATH_RULES_H_
#define KORVEN_ENGINE_STATE_PATH_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

// The name rules every entry of a pool's namespace obeys, whether it comes from a caller, from a
// journal record during replay or from a checkpoint. Pure functions: they touch no pool state.

// Longest v6 path, and longest path a payload field may carry, in bytes.
inline constexpr size_t kMaxPathBytes = 1024;
// Longest v6 path component in UTF-16 units, and longest v1 to v5 file name in bytes.
inline constexpr size_t kMaxComponentUnits = 255;
inline constexpr size_t kMaxFileNameBytes = 255;

// Attribute bits a v6 pool stores.
inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeHidden = 0x2;
inline constexpr uint32_t kAttributeSystem = 0x4;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kAllowedAttributes = 0xB7;

// Checks a v6 path: 1 to 1024 bytes of "/"-separated components, each strict UTF-8 of at most
// 255 UTF-16 units without control characters, and each a valid Windows file name (no
// forbidden character, no trailing dot or space, no reserved device name). The root (the empty
// path) is refused, so nothing can be created at its name.
// Throws Error invalid_path with the message of the first broken rule.
void validate_v6_path(std::string_view path);

// Checks a v1 to v5 flat file name: 1 to 255 bytes, not "." or "..", none of the bytes 0x00 to
// 0x1F, "/", "\" or 0x7F. Other bytes, 0x80 and above included, are accepted.
// Throws Error invalid_path "invalid file name".
void validate_file_name(std::string_view name);

// Appends `path` as a payload path field: its byte count as u16 little-endian, then its bytes.
// Throws Error invalid_path "file path too long" for more than 1024 bytes; nothing is appended.
void append_path_field(std::vector<uint8_t>& payload, std::string_view path);

// Returns the bytes append_path_field would append for `path`, throwing as it does, so that a
// writer can size its output before building it.
size_t path_field_size(std::string_view path);

// The attribute rule every stored v6 entry obeys, whether it comes from a caller (after
// normalize_attributes), a journal record or a checkpoint: not 0, no bit outside 0xB7, the
// directory bit exactly on a directory, and the normal bit 0x80 only alone.
bool v6_record_attributes_valid(uint32_t attributes, bool is_directory);

// Returns the attribute value a v6 pool stores for the caller's `attributes`: 0 means the
// default (directory 0x10, file 0x80); a directory always carries 0x10 and never 0x80; a file
// keeps 0x80 only alone.
// Throws Error invalid_argument "unsupported file attributes" for bits outside 0xB7 or the
// directory bit on a file.
uint32_t normalize_attributes(uint32_t attributes, bool is_directory);

// Returns the parent of a v6 path: the text before its last "/", or the empty path (the root)
// when it has none.
std::string_view parent_path(std::string_view path);

// Returns the last component of a v6 path: the text after its last "/", or the whole path.
std::string_view leaf_name(std::string_view path);

}  // namespace korven

#endif  // KORVEN_ENGINE_STATE_PATH_RULES_H_
