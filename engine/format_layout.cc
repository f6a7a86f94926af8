/*
 * Defines the fixed layout of each format version from 1 to 6, and the lookups keyed by version
 * number: the layout itself, the smallest member size a header may state, the smallest manifest
 * entry size, and block rounding of allocation sizes. The magics come from eight- and
 * four-character literals with the terminating NUL dropped. Version 1 has block size 1, so
 * rounding passes its values through unchanged. Versions 2 to 6 use 4096-byte blocks, and from v4
 * on the data area starts at 256 MiB instead of 128 MiB.
 */
#include "engine/format_layout.h"

#include "engine/error.h"

namespace korven {
namespace {

// `s` holds 9 chars counting the NUL of the literal, and only the first 8 are copied.
constexpr std::array<uint8_t, 8> magic8(const char (&s)[9]) {
  std::array<uint8_t, 8> m{};
  for (int i = 0; i < 8; ++i) m[i] = static_cast<uint8_t>(s[i]);
  return m;
}

constexpr std::array<uint8_t, 4> magic4(const char (&s)[5]) {
  std::array<uint8_t, 4> m{};
  for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(s[i]);
  return m;
}

}  // namespace

// Fields in order: version, journal offset, journal size, data offset, block size, magic, journal
// magic. So v1 has an 8192-byte journal offset, a 2 MiB journal, data at 4 MiB and a block size of
// 1.
const FormatLayout layout_v1{1, 8192, 2 * kMiB, 4 * kMiB, 1, magic8("KORVEN01"), magic4("KJR1")};
const FormatLayout layout_v2{
    2, 8192, 64 * kMiB, 128 * kMiB, 4096, magic8("KORVEN02"), magic4("KJR2")};
const FormatLayout layout_v3{
    3, 8192, 64 * kMiB, 128 * kMiB, 4096, magic8("KORVEN03"), magic4("KJR3")};
const FormatLayout layout_v4{
    4, 8192, 64 * kMiB, 256 * kMiB, 4096, magic8("KORVEN04"), magic4("KJR4")};
const FormatLayout layout_v5{
    5, 8192, 64 * kMiB, 256 * kMiB, 4096, magic8("KORVEN05"), magic4("KJR5")};
const FormatLayout layout_v6{
    6, 8192, 64 * kMiB, 256 * kMiB, 4096, magic8("KORVEN06"), magic4("KJR6")};

const FormatLayout* layout_for_version(uint32_t version) {
  switch (version) {
    case 1:
      return &layout_v1;
    case 2:
      return &layout_v2;
    case 3:
      return &layout_v3;
    case 4:
      return &layout_v4;
    case 5:
      return &layout_v5;
    case 6:
      return &layout_v6;
    default:
      return nullptr;
  }
}

uint64_t minimum_member_size(uint32_t version) {
  switch (version) {
    case 1:
      return 8 * kMiB;
    case 4:
      return 512 * kMiB;
    case 5:
    case 6:
      return 384 * kMiB;
    default:
      return 256 * kMiB;  // v2, v3 and any unknown version
  }
}

// Unlike minimum_member_size, version 1 falls to the 256 MiB default here.
uint64_t minimum_manifest_entry_size(uint32_t version) {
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

uint64_t round_up_to_block(uint64_t value, const FormatLayout& layout) {
  const uint64_t b = layout.block_size;
  // A block size of 0 or 1 returns the value as is, which also keeps the modulo below from
  // dividing by zero.
  if (b <= 1) return value;
  // Refuses any value for which value + b - 1 would wrap past UINT64_MAX.
  if (value > UINT64_MAX - b + 1) {
    throw Error("allocation size overflow", ErrorCode::invalid_argument);
  }
  // Example with b = 4096 and value = 5000: v = 9095, and 9095 % 4096 = 903, so the result is
  // 8192. A value of 0 gives v = 4095 and the result 0.
  const uint64_t v = value + b - 1;
  return v - v % b;
}

}  // namespace korven
