#ifndef KORVEN_PLATFORM_TICK_COUNT_H_
#define KORVEN_PLATFORM_TICK_COUNT_H_

#include <cstdint>
#include <optional>

namespace korven::platform {

// Milliseconds since the system started, from a 64-bit counter that never wraps and keeps
// counting while the machine sleeps (GetTickCount64).
uint64_t tick_count_ms();

// For tests: while set, tick_count_ms() answers `fixed` instead of reading the clock, so code
// that names things after the tick count can be driven into collisions. nullopt restores the
// clock. Process-wide.
void set_tick_count_for_testing(std::optional<uint64_t> fixed);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_TICK_COUNT_H_
