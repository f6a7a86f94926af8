#include "platform/clock_source.h"

#include <time.h>

#include <cerrno>

namespace korven::platform::detail {

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t boot_time_ms() {
  timespec ts{};
  // CLOCK_BOOTTIME, unlike CLOCK_MONOTONIC, includes time spent suspended, as the tick count
  // does; it cannot fail with a valid clock id and buffer.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void sleep_real_ns(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace korven::platform::detail
