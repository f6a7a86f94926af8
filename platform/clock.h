#ifndef KORVEN_PLATFORM_CLOCK_H_
#define KORVEN_PLATFORM_CLOCK_H_

#include <cstdint>

namespace korven::platform {

// The steady clock of waits and deadlines, in milliseconds from an arbitrary start. Never goes
// back and does not jump with the wall clock.
uint64_t steady_clock_ms();

// Sleeps the calling thread for `ms` milliseconds of the steady clock (Sleep).
void sleep_ms(uint32_t ms);

// The timeout that means "wait without limit" (INFINITE).
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// For tests: makes the steady clock, sleeps and the timeouts of the platform's waits run `speed`
// times faster than real time, so waits of many seconds take milliseconds while the code under
// test keeps its constants. 1 restores real time. The clock stays monotonic across changes.
// Process-wide.
void set_clock_speed_for_testing(uint32_t speed);

// The current speed (1 unless a test changed it).
uint32_t clock_speed();

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_CLOCK_H_
