#ifndef KORVEN_TESTS_SUPPORT_ENGINE_FORMATTED_POOL_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_FORMATTED_POOL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/state/pool.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/engine/memory_pool.h"

namespace korven::test {

// An open pool over memory members as it stands right after opening a freshly formatted pool:
// empty namespace, data tails at the data offset, the journal at its start (v4 to v6: half 0,
// checkpoint generation 1), one empty free-space map per member (v4 to v6) and, for v6, empty
// pins and checkpoint roots. Nothing is on the disks: no header, no checkpoint slot.
//
// Every member's device is a FailingDevice with an empty plan over a MemoryDevice, so a test
// can make a member fail later with devices[i]->set_plan(...).
struct FormattedPool {
  std::vector<std::shared_ptr<MemoryDisk>> disks;
  std::vector<FailingDevice*> devices;  // owned by the members
  PoolState* state = nullptr;           // owned by `pool`
  std::unique_ptr<Pool> pool;

  PoolState& s() { return *state; }
};

// Returns a formatted-looking pool of `spec` (layout, member count and size, encryption).
// `test_io_hooks` makes every member run the fault-injection hooks on its writes and syncs.
FormattedPool make_formatted_pool(const MemoryPoolSpec& spec, bool test_io_hooks = false);

// Brings a state assembled by assemble_memory_pool to the fields an open of a freshly formatted
// pool leaves (see FormattedPool).
void finish_formatted_state(PoolState& state);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_FORMATTED_POOL_H_
