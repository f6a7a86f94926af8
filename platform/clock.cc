#include "platform/clock.h"

#include <mutex>

#include "platform/clock_source.h"

namespace korven::platform {
namespace {

// Virtual time is base_virtual_ns + (real - base_real_ns) * speed; changing the speed rebases
// both so the clock never jumps back.
struct ClockState {
  std::mutex mutex;
  uint32_t speed = 1;
  uint64_t base_real_ns = 0;
  uint64_t base_virtual_ns = 0;
};

ClockState& state() {
  static ClockState s;
  return s;
}

uint64_t virtual_ns_locked(const ClockState& s, uint64_t now) {
  return s.base_virtual_ns + (now - s.base_real_ns) * s.speed;
}

}  // namespace

uint64_t steady_clock_ms() {
  ClockState& s = state();
  std::lock_guard lock(s.mutex);
  uint64_t now = detail::monotonic_ns();
  if (s.speed == 1 && s.base_real_ns == 0) return now / 1000000u;
  return virtual_ns_locked(s, now) / 1000000u;
}

void sleep_ms(uint32_t ms) {
  detail::sleep_real_ns(static_cast<uint64_t>(ms) * 1000000u / clock_speed());
}

void set_clock_speed_for_testing(uint32_t speed) {
  if (speed == 0) speed = 1;
  ClockState& s = state();
  std::lock_guard lock(s.mutex);
  uint64_t now = detail::monotonic_ns();
  s.base_virtual_ns = (s.speed == 1 && s.base_real_ns == 0) ? now : virtual_ns_locked(s, now);
  s.base_real_ns = now;
  s.speed = speed;
}

uint32_t clock_speed() {
  ClockState& s = state();
  std::lock_guard lock(s.mutex);
  return s.speed;
}

}  // namespace korven::platform
