#include "platform/clock_source.h"

#include <windows.h>

namespace korven::platform::detail {

uint64_t monotonic_ns() {
  // The performance counter never goes back; its frequency is fixed at boot.
  static const uint64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

uint64_t boot_time_ms() {
  return GetTickCount64();
}

void sleep_real_ns(uint64_t ns) {
  // Sleep counts whole milliseconds; round up so the sleep is never shorter than asked.
  uint64_t ms = (ns + 999999u) / 1000000u;
  while (ms > 0) {
    const DWORD step = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
    Sleep(step);
    ms -= step;
  }
}

}  // namespace korven::platform::detail
