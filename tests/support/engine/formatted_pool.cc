#include "tests/support/engine/formatted_pool.h"

#include <utility>

#include "engine/member/pool_member.h"

namespace korven::test {

void finish_formatted_state(PoolState& state) {
  const size_t count = state.members.size();
  if (state.layout.version >= 4) {
    state.free_space.assign(count, FreeSpaceMap{});
    state.checkpoint_generation = 1;
    state.journal_half = 0;
  }
  if (state.layout.version == 6) {
    state.pinned_ranges.assign(count, {});
    state.checkpoint_roots.assign(count, {});
  }
}

FormattedPool make_formatted_pool(const MemoryPoolSpec& spec, bool test_io_hooks) {
  FormattedPool result;
  result.disks = make_pool_disks(spec);
  std::vector<FailingDevice*> devices;
  std::unique_ptr<PoolState> state =
      assemble_memory_pool(spec, result.disks, wrap_in_failing_devices(devices));
  finish_formatted_state(*state);
  for (auto& member : state->members) member->test_io_hooks = test_io_hooks;
  result.devices = std::move(devices);
  result.state = state.get();
  result.pool = std::make_unique<Pool>(std::move(state));
  return result;
}

}  // namespace korven::test
