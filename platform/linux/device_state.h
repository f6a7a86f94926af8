#ifndef KORVEN_PLATFORM_LINUX_DEVICE_STATE_H_
#define KORVEN_PLATFORM_LINUX_DEVICE_STATE_H_

#include <cstdint>

#include "platform/device_io.h"
#include "platform/linux/block_devices.h"

// What a DeviceHandle holds. Used inside platform/ only.
namespace korven::platform {

struct DeviceHandle::State {
  enum class Kind { volume, disk };

  Kind kind = Kind::volume;
  BlockDevice device;  // the device as it was when opened
  uint32_t access = 0;
  bool no_buffering = false;
  int fd = -1;        // the node opened with the access asked for; -1 with no access
  int claim_fd = -1;  // the exclusive claim that locks a block device
  bool locked = false;
  uint64_t position = 0;

  ~State();
};

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_DEVICE_STATE_H_
