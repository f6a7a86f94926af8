#ifndef KORVEN_WINDOWS_DEVICE_IO_BUFFER_H_
#define KORVEN_WINDOWS_DEVICE_IO_BUFFER_H_

#include <cstdint>
#include <vector>

#include "platform/device_io.h"

namespace korven {

// The answer of a device query of unknown size: zero-filled storage in whole 32-byte units and
// the bytes the query returned. An empty result (no storage, count 0) is a failed query, with
// the thread's last Windows error telling why.
struct DeviceIoBuffer {
  std::vector<uint8_t> storage;
  uint32_t returned = 0;

  bool empty() const { return storage.empty(); }
  const uint8_t* data() const { return storage.data(); }
};

// Asks `code` (no input) with `initial_size` output bytes, doubling the size while the answer
// does not fit (ERROR_INSUFFICIENT_BUFFER, ERROR_MORE_DATA or ERROR_BAD_LENGTH) up to 1 MiB;
// past that, empty with ERROR_INSUFFICIENT_BUFFER. A count beyond the size asked is empty too;
// any other failure is empty with the call's error.
DeviceIoBuffer device_io_control_buffer(platform::DeviceHandle& handle, uint32_t code,
                                        uint32_t initial_size);

}  // namespace korven

#endif  // KORVEN_WINDOWS_DEVICE_IO_BUFFER_H_
