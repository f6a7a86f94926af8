// Journal records, as a member's journal may hold them, applied one after another to a small
// pool in use. A refused record must change nothing, and a pool that accepted a record must
// store a checkpoint that loads back into the same pool: else it could not open again.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/error.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pools.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/engine/state_snapshot.h"

using namespace korven;

// Input: version selector (v4 to v6), then records, each a u16 length and its payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint32_t version = 4 + in.u8() % 3;
  const test::MemoryPoolSpec spec = fuzz::small_pool_spec(version);
  test::FormattedPool pool = fuzz::formatted_pool(spec);
  fuzz::populate(*pool.pool, version);
  PoolState& state = pool.s();

  while (!in.empty()) {
    const std::vector<uint8_t> payload = in.bytes(in.u16());
    const test::StateSnapshot before(state);
    try {
      state.apply_journal_record(payload);
    } catch (const Error&) {
      FUZZ_CHECK(test::StateSnapshot(state) == before);
      continue;
    }
    std::vector<uint8_t> checkpoint;
    try {
      checkpoint = build_checkpoint_payload(state);
    } catch (const Error& error) {
      FUZZ_CHECK(error.code == ErrorCode::full);
      continue;
    }
    std::unique_ptr<PoolState> reopened = fuzz::fresh_state(spec, pool.disks);
    bool checkpoint_loads = true;
    try {
      reopened->load_checkpoint_payload(checkpoint);
    } catch (const Error& error) {
      std::fprintf(stderr, "checkpoint refused: %s\n", error.what());
      checkpoint_loads = false;
    }
    FUZZ_CHECK(checkpoint_loads);
    FUZZ_CHECK(fuzz::same_metadata(*reopened, state));
  }
  return 0;
}
