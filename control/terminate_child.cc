#include "control/terminate_child.h"

#include "platform/child_process.h"

namespace korven {

void terminate_and_wait(platform::Handle process) {
  platform::terminate_process(process, 1);
  platform::wait_for_process(process, kTerminateWaitMs);
}

}  // namespace korven
