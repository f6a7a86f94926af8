#ifndef KORVEN_ENGINE_FORMAT_LAYOUT_H_
#define KORVEN_ENGINE_FORMAT_LAYOUT_H_

#include <array>
#include <cstdint>

namespace korven {

// Where the journal and the data of a member lie, and the magics, for one format version.
// Every member starts with two 4096-byte header copies, so every journal starts at 8192.
struct FormatLayout {
  uint32_t version;
  uint64_t journal_offset;
  uint64_t journal_size;
  uint64_t data_offset;
  uint32_t block_size;
  std::array<uint8_t, 8> magic;          // no terminating NUL
  std::array<uint8_t, 4> journal_magic;  // no terminating NUL
};

inline constexpr uint64_t kMiB = 1048576;

extern const FormatLayout layout_v1;
extern const FormatLayout layout_v2;
extern const FormatLayout layout_v3;
extern const FormatLayout layout_v4;
extern const FormatLayout layout_v5;
extern const FormatLayout layout_v6;

// Returns the layout of `version`, or nullptr outside 1 to 6.
const FormatLayout* layout_for_version(uint32_t version);

// The smallest member size a member header of `version` may state (256 MiB outside 1 to 6).
uint64_t minimum_member_size(uint32_t version);

// The smallest size a manifest entry of a v3+ header may state.
uint64_t minimum_manifest_entry_size(uint32_t version);

// Returns the smallest multiple of the layout's block size not below `value` (0 stays 0).
// Throws Error invalid_argument "allocation size overflow" when that is not representable.
uint64_t round_up_to_block(uint64_t value, const FormatLayout& layout);

}  // namespace korven

#endif  // KORVEN_ENGINE_FORMAT_LAYOUT_H_
