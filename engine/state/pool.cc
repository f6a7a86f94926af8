#include "engine/state/pool.h"

#include <utility>

namespace korven {

Pool::Pool(std::unique_ptr<PoolState> state) : state(std::move(state)) {}

Pool::~Pool() = default;

void Pool::barrier() const {
  std::scoped_lock lock(state->mutex);
}

}  // namespace korven
