/*
 * Builds the pool handle around its state and reports capacity and free space, each report holding
 * the state mutex while it sums over the members up to the end of each data area.
 */
#include "engine/state/pool.h"

#include <mutex>
#include <utility>

#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"

namespace korven {

Pool::Pool(std::unique_ptr<PoolState> state) : state(std::move(state)) {}

Pool::~Pool() = default;

void Pool::barrier() const {
  // Taking and dropping the mutex waits out any operation that holds it.
  std::scoped_lock lock(state->mutex);
}

// Capacity and free bytes.

uint64_t Pool::capacity_bytes() const {
  std::scoped_lock lock(state->mutex);
  const PoolState& s = *state;
  uint64_t total = 0;
  for (const auto& member : s.members) {
    total += data_area_end(s.layout.version, member->header.member_size) - s.layout.data_offset;
  }
  return total;
}

uint64_t Pool::free_bytes() const {
  std::scoped_lock lock(state->mutex);
  const PoolState& s = *state;
  uint64_t total = 0;
  for (size_t m = 0; m < s.members.size(); ++m) {
    total += data_area_end(s.layout.version, s.members[m]->header.member_size) - s.data_tails[m];
    if (s.layout.version >= 4 && m < s.free_space.size()) total += s.free_space[m].total;
  }
  return total;
}

}  // namespace korven
