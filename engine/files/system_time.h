#ifndef KORVEN_ENGINE_FILES_SYSTEM_TIME_H_
#define KORVEN_ENGINE_FILES_SYSTEM_TIME_H_

#include <cstdint>

namespace korven {

// Returns the current system time as a FILETIME value: 100-nanosecond intervals since
// 1601-01-01 00:00 UTC. Never 0 on a machine whose clock is set after 1601.
uint64_t current_filetime();

}  // namespace korven

#endif  // KORVEN_ENGINE_FILES_SYSTEM_TIME_H_
