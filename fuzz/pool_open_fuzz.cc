// Whole small pools, plain and encrypted, changed where their metadata lies and then opened.
// What opens must list and read back without a fault; where it opens with the namespace the
// pool was written with, every read of a checksummed pool (v5, v6) returns the bytes written or
// fails; a plain pool opens from the checkpoint the slot layout makes the common newest one, and
// without one does not open; and it must still open after its next checkpoint with the same
// content.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/error.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pools.h"
#include "fuzz/oracle.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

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

// The checkpoint recovery must choose, by the slot layout: the slot valid and alike (generation,
// next sequence, half, blob) on every member, the higher generation of two such, slot 0 on a
// tie; nothing when neither slot is common. Plain members only: their slots are read as stored.
struct Choice {
  bool found = false;
  uint64_t generation = 0;
  uint8_t half = 0;
};
Choice expected_checkpoint(const std::vector<std::shared_ptr<test::MemoryDisk>>& disks,
                           uint32_t version) {
  Choice choice;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    std::vector<uint8_t> first;
    bool common = true;
    for (const auto& disk : disks) {
      const uint64_t at = oracle::checkpoint_slot_offset(slot);
      std::vector<uint8_t> page = disk->peek(at, 4096);
      const uint64_t length = std::min<uint64_t>(oracle::le(page.data() + 32, 8), 0x5FFE000);
      const std::vector<uint8_t> blob = disk->peek(at + 4096, length);
      if (!oracle::checkpoint_slot_valid(page, blob, version, slot)) {
        common = false;
        break;
      }
      // What a slot holds: its fields (the hashes follow from them) and its blob.
      std::vector<uint8_t> held(page.begin() + 8, page.begin() + 25);
      held.insert(held.end(), blob.begin(), blob.end());
      if (first.empty()) first = held;
      if (held != first) {
        common = false;
        break;
      }
    }
    const uint64_t generation = common ? oracle::le(first.data(), 8) : 0;
    if (common && (!choice.found || generation > choice.generation)) {
      choice = {true, generation, first[16]};
    }
  }
  return choice;
}

}  // namespace

// Input: pool selector, then patches (patch_pool_image).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint8_t which = in.u8() % 4;
  const fuzz::PoolImage& base = image(which);
  const auto disks = fuzz::copy_disks(base.disks);
  fuzz::patch_pool_image(in, base.spec, disks);

  const bool plain = which != 1;
  const Choice checkpoint =
      plain ? expected_checkpoint(disks, base.spec.layout->version) : Choice{};
  std::unique_ptr<PoolState> opened;
  try {
    opened = fuzz::open_pool_image(base.spec, disks);
  } catch (const Error&) {
    return 0;
  }
  PoolState& state = *opened;
  if (plain) {
    FUZZ_CHECK(checkpoint.found && state.checkpoint_generation == checkpoint.generation);
    FUZZ_CHECK(state.journal_half == checkpoint.half);
  }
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
