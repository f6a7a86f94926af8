#include "platform/tick_count.h"

#include <atomic>

#include "platform/clock_source.h"

namespace korven::platform {
namespace {

// UINT64_MAX stands for "no override"; a real tick count never gets there.
constexpr uint64_t kNoOverride = UINT64_MAX;
std::atomic<uint64_t> g_fixed_tick{kNoOverride};

}  // namespace

uint64_t tick_count_ms() {
  uint64_t fixed = g_fixed_tick.load(std::memory_order_relaxed);
  if (fixed != kNoOverride) return fixed;
  return detail::boot_time_ms();
}

void set_tick_count_for_testing(std::optional<uint64_t> fixed) {
  g_fixed_tick.store(fixed.value_or(kNoOverride), std::memory_order_relaxed);
}

}  // namespace korven::platform
