#include "engine/layout/data_area.h"

#include "engine/layout/checksum_format.h"

namespace korven {
namespace {

constexpr uint64_t kDataOffset = kChecksumDataOffset;
constexpr uint64_t kBlock = kChecksumBlockSize;
constexpr uint64_t kGroupBlocks = kChecksumGroupBlocks;
constexpr uint64_t kGroupPagesBytes = 2 * kChecksumPageSize;

uint64_t v5_checksum_bytes(uint64_t blocks) {
  return (blocks * 8 + kBlock - 1) / kBlock * kBlock;
}

uint64_t v6_checksum_bytes(uint64_t blocks) {
  return (blocks + kGroupBlocks - 1) / kGroupBlocks * kGroupPagesBytes;
}

// True when `blocks` data blocks and their checksum area fit into `space` bytes. No product
// here can overflow: blocks never exceed space / 4096.
bool fits(uint32_t version, uint64_t blocks, uint64_t space) {
  const uint64_t data = blocks * kBlock;
  if (data > space) return false;
  const uint64_t checksums = version == 5 ? v5_checksum_bytes(blocks) : v6_checksum_bytes(blocks);
  return checksums <= space - data;
}

}  // namespace

uint64_t data_block_count(uint32_t version, uint64_t member_size) {
  if (member_size <= kDataOffset) return 0;
  const uint64_t space = member_size - kDataOffset;
  if (version == 5) {
    // 4104 bytes per block is a lower bound of the real cost, so this start is never too low;
    // the rounding of the table costs at most one block more.
    uint64_t blocks = space / (kBlock + 8);
    while (blocks > 0 && !fits(version, blocks, space)) --blocks;
    return blocks;
  }
  uint64_t low = 0;  // fits
  uint64_t high = space / kBlock;
  while (low < high) {  // invariant: low fits, everything above high does not
    const uint64_t mid = low + (high - low + 1) / 2;
    if (fits(version, mid, space)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

uint64_t data_area_end(uint32_t version, uint64_t member_size) {
  if (version != 5 && version != 6) return member_size;
  return kDataOffset + data_block_count(version, member_size) * kBlock;
}

}  // namespace korven
