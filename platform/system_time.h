#ifndef KORVEN_PLATFORM_SYSTEM_TIME_H_
#define KORVEN_PLATFORM_SYSTEM_TIME_H_

#include <cstdint>

namespace korven::platform {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01, both UTC.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// The current system time as a FILETIME: 100-nanosecond intervals since 1601-01-01 UTC
// (GetSystemTimeAsFileTime). Follows the wall clock, so it may jump.
uint64_t system_time_as_file_time();

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_SYSTEM_TIME_H_
