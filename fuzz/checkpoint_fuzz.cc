// A checkpoint as any image may hold it: a slot's header page and blob read from a member, and
// a payload loaded into a pool. The slot's verdict must be the one the slot layout gives, and
// what loads must store again as the same payload.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/error.h"
#include "engine/member/pool_member.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pools.h"
#include "fuzz/oracle.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

constexpr uint64_t kPage = 4096;

// Makes `page` a whole page; `shape` gives it the version's magic and a generation and half that
// fit `slot`, `fix_blob` the blob's length and hash, `fix_page` the page's hash, so the fuzzer
// reaches each later test.
void prepare_page(std::vector<uint8_t>& page, const std::vector<uint8_t>& blob, uint32_t version,
                  uint32_t slot, bool shape, bool fix_blob, bool fix_page) {
  page.resize(kPage);
  uint8_t* p = page.data();
  if (shape) {
    const std::string magic = oracle::checkpoint_magic(version);
    std::copy(magic.begin(), magic.end(), p);
    uint64_t generation = oracle::le(p + 8, 8);
    if (generation == 0) generation = 2;
    generation = (generation & ~uint64_t{1}) | (slot == 0 ? 1 : 0);
    oracle::store_le(p + 8, 8, generation);
    p[24] = static_cast<uint8_t>(slot);
  }
  if (fix_blob) {
    oracle::store_le(p + 32, 8, blob.size());
    oracle::store_le(p + 40, 8, oracle::fnv64(blob.data(), blob.size()));
  }
  if (fix_page) {
    oracle::store_le(p + 48, 8, 0);
    oracle::store_le(p + 48, 8, oracle::fnv64(p, kPage));
  }
}

CheckpointSlot read_slot(const test::MemoryPoolSpec& spec, uint32_t slot,
                         const std::vector<uint8_t>& page, const std::vector<uint8_t>& blob) {
  auto disks = test::make_pool_disks(spec);
  disks[0]->poke(oracle::checkpoint_slot_offset(slot), page.data(), page.size());
  disks[0]->poke(oracle::checkpoint_slot_offset(slot) + kPage, blob.data(), blob.size());
  PoolMember member(std::make_unique<test::MemoryDevice>(disks[0]), false);
  return read_checkpoint_slot(member, slot, *spec.layout);
}

// Loads `payload` into a fresh pool; nullptr when refused.
std::unique_ptr<PoolState> load(const test::MemoryPoolSpec& spec,
                                const std::vector<uint8_t>& payload) {
  std::unique_ptr<PoolState> state = fuzz::fresh_state(spec, test::make_pool_disks(spec));
  try {
    state->load_checkpoint_payload(payload);
  } catch (const Error&) {
    return nullptr;
  }
  return state;
}

}  // namespace

// Input: version selector (v4 to v6), mode (bit 0: a slot, not a bare payload; bit 1: slot 1;
// bit 2: fix the slot's hashes; bit 3: shape the page for its slot; bit 4: but leave the page's
// own hash as given), then for a slot a u16 page length and the page, and the payload (the
// slot's blob) in the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint32_t version = 4 + in.u8() % 3;
  const test::MemoryPoolSpec spec = fuzz::small_pool_spec(version);
  const uint8_t mode = in.u8();
  std::vector<uint8_t> payload;
  if (mode & 1) {
    const uint32_t slot = (mode >> 1) & 1;
    std::vector<uint8_t> page = in.bytes(in.u16());
    const std::vector<uint8_t> blob = in.rest();
    prepare_page(page, blob, version, slot, mode & 8, mode & 4, (mode & 4) && !(mode & 16));
    const CheckpointSlot read = read_slot(spec, slot, page, blob);
    FUZZ_CHECK(read.valid == oracle::checkpoint_slot_valid(page, blob, version, slot));
    if (!read.valid) return 0;
    FUZZ_CHECK(read.generation == oracle::le(page.data() + 8, 8));
    FUZZ_CHECK(read.next_sequence == oracle::le(page.data() + 16, 8));
    FUZZ_CHECK(read.half == slot);
    std::vector<uint8_t> stored = blob;
    stored.resize(oracle::le(page.data() + 32, 8));
    FUZZ_CHECK(read.blob == stored);
    payload = read.blob;
  } else {
    payload = in.rest();
  }

  std::unique_ptr<PoolState> state = load(spec, payload);
  if (!state) return 0;
  // What loads stores again, and that stored form loads to the same pool and stores the same.
  std::vector<uint8_t> stored;
  try {
    stored = build_checkpoint_payload(*state);
  } catch (const Error& error) {
    FUZZ_CHECK(error.code == ErrorCode::full);
    return 0;
  }
  std::unique_ptr<PoolState> again = load(spec, stored);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(fuzz::same_metadata(*again, *state));
  FUZZ_CHECK(again->free_space == state->free_space);
  FUZZ_CHECK(build_checkpoint_payload(*again) == stored);
  return 0;
}
