/*
 * Reports whether the process token is elevated, folding any query failure into false.
 */
#include "control/elevation.h"

#include <cstdint>

#include "platform/elevation.h"

namespace korven {

bool process_is_elevated() noexcept {
  uint32_t elevation = 0;
  return platform::query_token_elevation(elevation) && elevation != 0;
}

}  // namespace korven
