#ifndef KORVEN_PLATFORM_CLOCK_SOURCE_H_
#define KORVEN_PLATFORM_CLOCK_SOURCE_H_

#include <cstdint>

// The system's own clock and sleep, under the test speed-up of clock.h. Used inside platform/
// only.
namespace korven::platform::detail {

// Nanoseconds of the system's monotonic clock, from an arbitrary start.
uint64_t monotonic_ns();

// Milliseconds since the system started, counting time spent suspended.
uint64_t boot_time_ms();

// Sleeps the calling thread for at least `ns` nanoseconds of real time.
void sleep_real_ns(uint64_t ns);

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_CLOCK_SOURCE_H_
