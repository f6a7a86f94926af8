// Whole small pools, plain and encrypted, changed where their metadata lies and then opened.
// What opens must list and read back without a fault, and must still open after its next
// checkpoint with the same content.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/error.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pools.h"

using namespace korven;

namespace {

// v6 plain, v6 encrypted, v5, v4: made once, copied for every input.
const fuzz::PoolImage& image(uint8_t which) {
  static std::map<uint8_t, fuzz::PoolImage> images;
  auto found = images.find(which);
  if (found == images.end()) {
    const uint32_t version = which < 2 ? 6 : 7 - which;
    found = images.emplace(which, fuzz::make_pool_image(version, which == 1)).first;
  }
  return found->second;
}

}  // namespace

// Input: pool selector, then patches (patch_pool_image).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const fuzz::PoolImage& base = image(in.u8() % 4);
  const auto disks = fuzz::copy_disks(base.disks);
  fuzz::patch_pool_image(in, base.spec, disks);

  std::unique_ptr<PoolState> opened;
  try {
    opened = fuzz::open_pool_image(base.spec, disks);
  } catch (const Error&) {
    return 0;
  }
  PoolState& state = *opened;
  Pool pool(std::move(opened));

  // Every file's first and last 64 KiB (the holes between cost a fuzz run its time, not its
  // coverage): damaged data is reported, never handed out.
  for (const DirectoryEntry& entry : pool.list_entries()) {
    if (entry.metadata.kind != kKindFile) continue;
    std::vector<uint8_t> buffer(64 * 1024);
    const uint64_t size = entry.metadata.size;
    for (uint64_t at : {uint64_t{0}, size > buffer.size() ? size - buffer.size() : 0}) {
      try {
        FUZZ_CHECK(pool.read_file(entry.path, at, buffer) ==
                   std::min<uint64_t>(buffer.size(), size - at));
      } catch (const Error&) {
      }
    }
  }

  if (!state.writable || state.journal_diverged) return 0;
  try {
    state.take_checkpoint();
  } catch (const Error& error) {
    FUZZ_CHECK(error.code == ErrorCode::full);
    return 0;
  }
  std::unique_ptr<PoolState> reopened = fuzz::open_pool_image(base.spec, disks);
  FUZZ_CHECK(fuzz::same_metadata(*reopened, state));
  return 0;
}
