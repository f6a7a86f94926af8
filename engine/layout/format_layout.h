#ifndef KORVEN_ENGINE_LAYOUT_FORMAT_LAYOUT_H_
#define KORVEN_ENGINE_LAYOUT_FORMAT_LAYOUT_H_

// What lies where on a member, version by version. This folder holds one header per on-disk
// structure with its constants (member header page, journal records, checkpoint slots,
// checksum area) and the data area's geometry; every other part of the engine takes offsets
// and sizes from here and never writes them again.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/layout/member_header_format.h"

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

// Builds the layouts below; every journal starts right behind the two header copies.
constexpr FormatLayout make_layout(uint32_t version, uint64_t journal_size, uint64_t data_offset,
                                   uint32_t block_size, const char (&magic)[9],
                                   const char (&journal_magic)[5]) {
  FormatLayout layout{
      version, member_header_format::kPublicHeadersEnd, journal_size, data_offset, block_size, {},
      {}};
  for (size_t i = 0; i < layout.magic.size(); ++i) layout.magic[i] = uint8_t(magic[i]);
  for (size_t i = 0; i < layout.journal_magic.size(); ++i) {
    layout.journal_magic[i] = uint8_t(journal_magic[i]);
  }
  return layout;
}

// Constant expressions, so the other format headers can derive their offsets from them.
inline constexpr FormatLayout layout_v1 = make_layout(1, 2 * kMiB, 4 * kMiB, 1, "KORVEN01", "KJR1");
inline constexpr FormatLayout layout_v2 =
    make_layout(2, 64 * kMiB, 128 * kMiB, 4096, "KORVEN02", "KJR2");
inline constexpr FormatLayout layout_v3 =
    make_layout(3, 64 * kMiB, 128 * kMiB, 4096, "KORVEN03", "KJR3");
inline constexpr FormatLayout layout_v4 =
    make_layout(4, 64 * kMiB, 256 * kMiB, 4096, "KORVEN04", "KJR4");
inline constexpr FormatLayout layout_v5 =
    make_layout(5, 64 * kMiB, 256 * kMiB, 4096, "KORVEN05", "KJR5");
inline constexpr FormatLayout layout_v6 =
    make_layout(6, 64 * kMiB, 256 * kMiB, 4096, "KORVEN06", "KJR6");

// Returns the layout of `version`, or nullptr outside 1 to 6.
const FormatLayout* layout_for_version(uint32_t version);

// The smallest size a manifest entry of a v3+ header may state.
constexpr uint64_t minimum_manifest_entry_size(uint32_t version) {
  switch (version) {
    case 4:
      return 512 * kMiB;
    case 5:
    case 6:
      return 384 * kMiB;
    default:
      return 256 * kMiB;
  }
}

// The smallest member size a member header of `version` may state (256 MiB outside 1 to 6):
// a manifest entry's minimum, but 8 MiB for v1, which has no manifest.
constexpr uint64_t minimum_member_size(uint32_t version) {
  return version == 1 ? 8 * kMiB : minimum_manifest_entry_size(version);
}

// Returns the smallest multiple of the layout's block size not below `value` (0 stays 0).
// Throws Error invalid_argument "allocation size overflow" when that is not representable.
uint64_t round_up_to_block(uint64_t value, const FormatLayout& layout);

}  // namespace korven

#endif  // KORVEN_ENGINE_LAYOUT_FORMAT_LAYOUT_H_
