#ifndef KORVEN_CONTROL_TERMINATE_CHILD_H_
#define KORVEN_CONTROL_TERMINATE_CHILD_H_

#include <cstdint>

#include "platform/handle.h"

namespace korven {

// How long a child this system terminated gets to go before the caller moves on.
inline constexpr uint32_t kTerminateWaitMs = 1000;

// Terminates the child `process` with exit code 1 and waits up to kTerminateWaitMs for it to end.
// Neither step's failure is reported: the caller is already on its way out.
void terminate_and_wait(platform::Handle process);

}  // namespace korven

#endif  // KORVEN_CONTROL_TERMINATE_CHILD_H_
