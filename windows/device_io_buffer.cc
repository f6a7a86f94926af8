#include "windows/device_io_buffer.h"

#include "platform/win_error.h"

namespace korven {
namespace {

constexpr uint32_t kLastDoubling = 524288;  // so the largest size asked is 1 MiB
constexpr uint32_t kErrorBadLength = 24;

}  // namespace

DeviceIoBuffer device_io_control_buffer(platform::DeviceHandle& handle, uint32_t code,
                                        uint32_t initial_size) {
  uint32_t size = initial_size;
  for (;;) {
    DeviceIoBuffer buffer;
    buffer.storage.assign((uint64_t{size} + 31) / 32 * 32, 0);
    if (platform::device_io_control(handle, code, nullptr, 0, buffer.storage.data(), size,
                                    &buffer.returned)) {
      if (buffer.returned > size) return DeviceIoBuffer();
      return buffer;
    }
    const uint32_t error = platform::last_error();
    if (error != platform::kErrorInsufficientBuffer && error != platform::kErrorMoreData &&
        error != kErrorBadLength) {
      return DeviceIoBuffer();
    }
    if (size > kLastDoubling) {
      platform::set_last_error(platform::kErrorInsufficientBuffer);
      return DeviceIoBuffer();
    }
    size *= 2;
  }
}

}  // namespace korven
