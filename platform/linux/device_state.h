#ifndef KORVEN_PLATFORM_LINUX_DEVICE_STATE_H_
#define KORVEN_PLATFORM_LINUX_DEVICE_STATE_H_

#include <cstdint>

#include "platform/device_io.h"
#include "platform/linux/block_devices.h"
#include "platform/linux/unique_fd.h"

// What a DeviceHandle holds. Used inside platform/ only.
namespace korven::platform {

struct DeviceHandle::State {
  enum class Kind { volume, disk };

  Kind kind = Kind::volume;
  BlockDevice device;  // the device as it was when opened
  uint32_t access = 0;
  bool no_buffering = false;
  // Closed in reverse order of declaration: the claim goes before the node it claims.
  UniqueFd fd;        // the node opened with the access asked for; none with no access
  UniqueFd claim_fd;  // the exclusive claim that locks a block device
  bool locked = false;
  uint64_t position = 0;
};

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_DEVICE_STATE_H_
