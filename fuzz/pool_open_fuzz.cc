// Whole small pools, plain and encrypted, changed where their metadata lies and then opened.
// What opens must list and read back without a fault; where it opens with the namespace the
// pool was written with, every read of a checksummed pool (v5, v6) returns the bytes written or
// fails; and it must still open after its next checkpoint with the same content.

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

// The pool each image opens to unchanged, to tell a patch that reached the namespace (after
// which other content is no fault) from one that did not.
const PoolState& unpatched(uint8_t which) {
  static std::map<uint8_t, std::unique_ptr<PoolState>> states;
  auto found = states.find(which);
  if (found == states.end()) {
    const fuzz::PoolImage& base = image(which);
    found =
        states.emplace(which, fuzz::open_pool_image(base.spec, fuzz::copy_disks(base.disks))).first;
  }
  return *found->second;
}

// The bytes the pool images' files were written with (fuzz::populate), written out here again:
// "a" (under "d/" in v6) holds a pattern of 3 blocks and 100 bytes with its bytes 4096 to 4105
// written again from the pattern's start; "b" holds the pattern from 4000 bytes before its
// second checksum group, cut 5 bytes into that group; "e" is empty.
uint8_t pattern(uint64_t i) {
  return static_cast<uint8_t>(i * 31 + 7);
}
uint8_t written_byte(const std::string& path, uint64_t at) {
  if (path == "b") {
    const uint64_t start = 512 * 4096 - 4000;
    return at < start ? 0 : pattern(at - start);
  }
  return at >= 4096 && at < 4106 ? pattern(at - 4096) : pattern(at);
}

}  // namespace

// Input: pool selector, then patches (patch_pool_image).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint8_t which = in.u8() % 4;
  const fuzz::PoolImage& base = image(which);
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
  const bool checksummed = base.spec.layout->version >= 5;
  const bool as_written = fuzz::same_metadata(state, unpatched(which));
  for (const DirectoryEntry& entry : pool.list_entries()) {
    if (entry.metadata.kind != kKindFile) continue;
    std::vector<uint8_t> buffer(64 * 1024);
    const uint64_t size = entry.metadata.size;
    const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
    for (uint64_t at : {uint64_t{0}, size > buffer.size() ? size - buffer.size() : 0}) {
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      size_t count = 0;
      try {
        count = pool.read_file(entry.path, at, buffer);
      } catch (const Error&) {
        continue;
      }
      FUZZ_CHECK(count == std::min<uint64_t>(buffer.size(), size - at));
      if (!checksummed || !as_written) continue;
      for (size_t i = 0; i < count; ++i) FUZZ_CHECK(buffer[i] == written_byte(name, at + i));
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
