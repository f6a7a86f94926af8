#include "platform/tick_count.h"

#include <time.h>

#include <atomic>

namespace korven::platform {
namespace {

// UINT64_MAX stands for "no override"; a real tick count never gets there.
constexpr uint64_t kNoOverride = UINT64_MAX;
std::atomic<uint64_t> g_fixed_tick{kNoOverride};

}  // namespace

uint64_t tick_count_ms() {
  uint64_t fixed = g_fixed_tick.load(std::memory_order_relaxed);
  if (fixed != kNoOverride) return fixed;
  timespec ts{};
  // CLOCK_BOOTTIME, unlike CLOCK_MONOTONIC, includes time spent suspended, as the tick count
  // does; it cannot fail with a valid clock id and buffer.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void set_tick_count_for_testing(std::optional<uint64_t> fixed) {
  g_fixed_tick.store(fixed.value_or(kNoOverride), std::memory_order_relaxed);
}

}  // namespace korven::platform
