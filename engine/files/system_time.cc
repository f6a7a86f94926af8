#include "engine/files/system_time.h"

#include <chrono>

namespace korven {
namespace {

// FILETIME of 1970-01-01 00:00 UTC, the epoch of the system clock.
constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000;

}  // namespace

uint64_t current_filetime() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const auto since_unix_epoch =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochAsFiletime + static_cast<uint64_t>(since_unix_epoch.count());
}

}  // namespace korven
