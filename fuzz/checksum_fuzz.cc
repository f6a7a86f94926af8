// The v5 and v6 checksums of a pool's data, plain and encrypted: checksum pages and data blocks
// changed on the members, then every file read back. A read either fails as corrupt or returns
// exactly what was written, and scrub finds damage exactly when a read fails.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/error.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pools.h"

using namespace korven;

namespace {

struct Reference {
  fuzz::PoolImage image;
  std::map<std::string, std::vector<uint8_t>> files;  // every file's bytes, as written
};

// v6 plain, v6 encrypted, v5: made once, copied for every input.
const Reference& reference(uint8_t which) {
  static std::map<uint8_t, Reference> references;
  auto found = references.find(which);
  if (found != references.end()) return found->second;
  Reference made{fuzz::make_pool_image(which < 2 ? 6 : 5, which == 1), {}};
  Pool pool(fuzz::open_pool_image(made.image.spec, made.image.disks));
  for (const DirectoryEntry& entry : pool.list_entries()) {
    if (entry.metadata.kind != kKindFile) continue;
    std::vector<uint8_t> bytes(entry.metadata.size);
    pool.read_file(entry.path, 0, bytes);
    made.files.emplace(entry.path, std::move(bytes));
  }
  return references.emplace(which, std::move(made)).first->second;
}

}  // namespace

// Input: pool selector, then patches (patch_pool_image) whose region is taken among the
// checksum pages and the data area only.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const Reference& ref = reference(in.u8() % 3);
  const auto disks = fuzz::copy_disks(ref.image.disks);
  std::vector<uint8_t> patches = in.rest();
  // Every patch record is 7 bytes and its length; keep each region among 6 to 11.
  for (size_t at = 0; at < patches.size();) {
    patches[at] = static_cast<uint8_t>((patches[at] & 0xC0) | (6 + (patches[at] & 0x1F) % 6));
    const size_t length = at + 6 < patches.size() ? patches[at + 6] : 0;
    at += 7 + length;
  }
  fuzz::InputReader patch_in(patches.data(), patches.size());
  fuzz::patch_pool_image(patch_in, ref.image.spec, disks);

  // Nothing the open reads was touched.
  Pool pool(fuzz::open_pool_image(ref.image.spec, disks));
  // Each file's first and last 64 KiB, where all the data the pool holds lies (the patches
  // reach no further).
  bool all_read = true;
  for (const auto& [path, expected] : ref.files) {
    const uint64_t window = std::min<uint64_t>(expected.size(), 64 * 1024);
    for (uint64_t at : {uint64_t{0}, expected.size() - window}) {
      std::vector<uint8_t> bytes(window);
      try {
        pool.read_file(path, at, bytes);
      } catch (const Error& error) {
        FUZZ_CHECK(error.code == ErrorCode::corrupt);
        all_read = false;
        continue;
      }
      FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), expected.begin() + at));
    }
  }
  FUZZ_CHECK((pool.scrub() == 0) == all_read);
  return 0;
}
