// Scrub: every stored data block of a v5 or v6 pool read once against its checksum.
#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "common/wipe.h"
#include "engine/error.h"
#include "engine/layout/checksum_format.h"
#include "engine/state/pool.h"

namespace korven {
namespace {

constexpr uint64_t kBlock = kChecksumBlockSize;
constexpr uint64_t kBlocksPerRead = 256;  // 1 MiB per member read

}  // namespace

bool Pool::has_incomplete_final_commit() const {
  std::scoped_lock lock(state->mutex);
  return state->journal_diverged;
}

uint64_t Pool::scrub(const ScrubCallback& on_damage) const {
  std::scoped_lock lock(state->mutex);
  const PoolState& s = *state;
  const uint32_t version = s.layout.version;
  if (version != 5 && version != 6) {
    throw Error("scrub requires a v5 or v6 pool", ErrorCode::invalid_argument);
  }
  if (s.journal_diverged) {
    throw Error("members have an incomplete final journal commit", ErrorCode::corrupt);
  }

  // A scrub is there to find damage done since anything was last read, so no checksum page
  // kept by earlier reads may vouch for a block: every page it checks against comes from the
  // member during this scrub (still one member read per run of pages).
  s.checksum_page_cache.drop();

  uint64_t count = 0;
  // Reused from chunk to chunk and grown when needed. It holds decrypted file data of an
  // encrypted pool, so it is wiped before it is let go of, on every path.
  std::vector<uint8_t> buffer;
  struct WipeBuffer {
    std::vector<uint8_t>& bytes;
    ~WipeBuffer() { secure_wipe(bytes); }
  } wipe_buffer{buffer};
  std::vector<uint64_t> bad_blocks;
  for (const auto& [path, entry] : s.files) {
    for (const auto& [logical, extent] : entry.extent_map) {
      const uint64_t length = round_up_to_block(extent.length, s.layout);
      for (uint64_t offset = 0; offset < length;) {
        const uint64_t blocks = std::min((length - offset) / kBlock, kBlocksPerRead);
        if (buffer.size() < blocks * kBlock) {
          secure_wipe(buffer);
          std::vector<uint8_t>(blocks * kBlock).swap(buffer);
        }
        const std::span<uint8_t> chunk = std::span(buffer).first(blocks * kBlock);
        bad_blocks.clear();
        if (version == 6) {
          s.read_verified_v6(extent.member, extent.physical_offset + offset, chunk, &bad_blocks);
        } else {
          s.read_verified_v5(extent.member, extent.physical_offset + offset, chunk, &bad_blocks);
        }
        for (const uint64_t k : bad_blocks) {
          ++count;
          if (on_damage) {
            on_damage(ScrubDamage{path, extent.member, extent.logical_offset + offset + k * kBlock,
                                  extent.physical_offset + offset + k * kBlock});
          }
        }
        offset += blocks * kBlock;
      }
    }
  }
  return count;
}

}  // namespace korven
