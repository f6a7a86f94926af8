#ifndef KORVEN_FUZZ_FUZZ_POOLS_H_
#define KORVEN_FUZZ_FUZZ_POOLS_H_

// Small pools in memory for the engine's fuzz targets: members are sparse MemoryDisks, so a
// member of hundreds of MiB costs only the pages written, and a pool is cheap to make and to
// copy for every input.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/layout/format_layout.h"
#include "engine/state/pool.h"
#include "engine/state/pool_state.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/engine/memory_pool.h"

namespace korven::fuzz {

// The smallest pool of `version` (1 to 6): two members of the least size, one for v6.
test::MemoryPoolSpec small_pool_spec(uint32_t version, bool encrypted = false);

// A state over `disks` as an open leaves a freshly formatted pool (nothing read from them).
std::unique_ptr<PoolState> fresh_state(const test::MemoryPoolSpec& spec,
                                       const std::vector<std::shared_ptr<test::MemoryDisk>>& disks);

// A pool as make_formatted_pool gives it, with the root's times set as a format sets them.
test::FormattedPool formatted_pool(const test::MemoryPoolSpec& spec);

// Gives `pool` a little of everything a record can describe: (v6) a directory, files with data
// over more than one block and checksum group, a truncated file, a renamed one.
void populate(Pool& pool, uint32_t version);

// Whether two states of one version hold the same metadata: namespace, file IDs, data tails,
// checksum roots and (v6) the root and the next file ID.
bool same_metadata(const PoolState& a, const PoolState& b);

// A whole pool on member disks, as a format and some use leave it: both header copies on every
// member, a checkpoint, then journal records behind it and file data with its checksums.
// Encrypted pools are keyed by test::fixed_test_key(), with no password derivation.
struct PoolImage {
  test::MemoryPoolSpec spec;
  std::vector<std::shared_ptr<test::MemoryDisk>> disks;
};
PoolImage make_pool_image(uint32_t version, bool encrypted);

// Copies of `disks` that can be changed without touching them.
std::vector<std::shared_ptr<test::MemoryDisk>> copy_disks(
    const std::vector<std::shared_ptr<test::MemoryDisk>>& disks);

// Opens the pool on `disks` as an open of image files does: headers read and matched, an
// encrypted pool's header MACs checked and its cipher attached (under the fixed key, where an
// open derives it from the password), then recovery. Throws what the open throws.
std::unique_ptr<PoolState> open_pool_image(
    const test::MemoryPoolSpec& spec, const std::vector<std::shared_ptr<test::MemoryDisk>>& disks);

// Changes a copy of a pool image as the rest of `in` says, patch after patch:
//   region  u8   low 5 bits: what to patch (header copy A or B, the start of journal half 0 or
//                1, checkpoint slot 0 or 1, the first two checksum groups' pages, the start of
//                the data area); bit 7: fix the checksums of what was patched (header checksum
//                and MAC, the journal unit's checksum, the slot's hashes); bit 6: write the
//                bytes as stored, not through an encrypted member's cipher
//   member  u8   modulo the member count
//   offset  u32  modulo the region's length
//   bytes   u8 length, then the bytes
// So a short input reaches the journal, checkpoint and checksum code of a whole pool instead of
// spending its bytes on the hundreds of MiB between them.
void patch_pool_image(InputReader& in, const test::MemoryPoolSpec& spec,
                      const std::vector<std::shared_ptr<test::MemoryDisk>>& disks);

}  // namespace korven::fuzz
#endif  // KORVEN_FUZZ_FUZZ_POOLS_H_
