#ifndef KORVEN_WINDOWS_RAW_VOLUME_STATE_H_
#define KORVEN_WINDOWS_RAW_VOLUME_STATE_H_

#include <mutex>

#include "platform/device_io.h"
#include "platform/virtual_memory.h"
#include "windows/raw_volume.h"

namespace korven {

// What one RawVolume owns. Destroying it frees the buffer and closes the volume, which is what
// gives up the volume lock.
struct RawVolumeState {
  platform::DeviceHandle handle;  // invalid until the open succeeds
  RawMemberIdentity identity;
  void* io_buffer = nullptr;  // RAW_IO_BUFFER_SIZE bytes, page-aligned
  std::mutex mutex;           // serialises read, write and flush_durable

  RawVolumeState() = default;
  RawVolumeState(const RawVolumeState&) = delete;
  RawVolumeState& operator=(const RawVolumeState&) = delete;
  ~RawVolumeState() { platform::virtual_free(io_buffer, RAW_IO_BUFFER_SIZE); }
};

}  // namespace korven

#endif  // KORVEN_WINDOWS_RAW_VOLUME_STATE_H_
