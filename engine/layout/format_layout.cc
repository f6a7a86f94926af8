/*
 * Maps a version number to its constant layout and rounds sizes up to a layout's block size.
 */
#include "engine/layout/format_layout.h"

#include "engine/error.h"

namespace korven {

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

uint64_t round_up_to_block(uint64_t value, const FormatLayout& layout) {
  const uint64_t b = layout.block_size;
  if (b <= 1) return value;
  // Keeps value + b - 1 from wrapping: with b = 4096 the largest accepted value is UINT64_MAX -
  // 4095.
  if (value > UINT64_MAX - b + 1) {
    throw Error("allocation size overflow", ErrorCode::invalid_argument);
  }
  const uint64_t v = value + b - 1;
  return v - v % b;
}

}  // namespace korven
