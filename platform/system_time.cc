#include "platform/system_time.h"

#include <time.h>

namespace korven::platform {

uint64_t system_time_as_file_time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock before 1970 is not a time this system meets; clamp rather than wrap.
  if (ts.tv_sec < 0) return kFileTimeUnixEpoch;
  return kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000u +
         static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

}  // namespace korven::platform
