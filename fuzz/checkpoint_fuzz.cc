// A checkpoint as any image may hold it: a slot's header page and blob read from a member, and
// a payload loaded into a pool. What loads must store again as the same payload.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/error.h"
#include "engine/member/pool_member.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pools.h"

using namespace korven;

namespace {

// A slot read back from a member that holds `page` and `blob` in slot `slot`. `page` becomes the
// page as stored: a whole page and, with `fix`, the blob's length and both hashes made right, so
// the fuzzer reaches the payload.
CheckpointSlot read_slot(const test::MemoryPoolSpec& spec, uint32_t slot,
                         std::vector<uint8_t>& page, const std::vector<uint8_t>& blob, bool fix) {
  page.resize(kCheckpointPageSize);
  if (fix) {
    put_u64(page.data(), kCheckpointBlobLengthOffset, blob.size());
    put_u64(page.data(), kCheckpointBlobHashOffset, fnv1a_64(blob.data(), blob.size()));
    put_u64(page.data(), kCheckpointPageHashOffset, 0);
    put_u64(page.data(), kCheckpointPageHashOffset, fnv1a_64(page.data(), page.size()));
  }
  auto disks = test::make_pool_disks(spec);
  disks[0]->poke(checkpoint_header_offset(slot), page.data(), page.size());
  disks[0]->poke(checkpoint_header_offset(slot) + kCheckpointPageSize, blob.data(), blob.size());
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
// bit 2: fix the slot's hashes), then for a slot a u16 page length and the page, and the
// payload (the slot's blob) in the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const test::MemoryPoolSpec spec = fuzz::small_pool_spec(4 + in.u8() % 3);
  const uint8_t mode = in.u8();
  std::vector<uint8_t> payload;
  if (mode & 1) {
    const uint32_t slot = (mode >> 1) & 1;
    std::vector<uint8_t> page = in.bytes(in.u16());
    const std::vector<uint8_t> blob = in.rest();
    const CheckpointSlot read = read_slot(spec, slot, page, blob, mode & 4);
    if (!read.valid) return 0;
    // A valid slot is one the module could have written: the page it would write for what the
    // slot holds carries the same fields (the reserved bytes are only covered by the hash).
    FUZZ_CHECK(read.half == slot);
    FUZZ_CHECK(read.generation != 0 && read.next_sequence != 0);
    const std::vector<uint8_t> written = checkpoint_header_page(read, *spec.layout);
    FUZZ_CHECK(std::equal(page.begin(), page.begin() + kCheckpointHalfOffset + 1, written.begin()));
    FUZZ_CHECK(std::equal(page.begin() + kCheckpointBlobLengthOffset,
                          page.begin() + kCheckpointPageHashOffset,
                          written.begin() + kCheckpointBlobLengthOffset));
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
