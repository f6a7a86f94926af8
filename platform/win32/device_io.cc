#include "platform/device_io.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {

struct DeviceHandle::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

namespace {

// The open device, or null with ERROR_INVALID_HANDLE for a handle that holds none.
HANDLE native_of(const DeviceHandle& handle) {
  if (handle.valid()) return handle.state()->handle;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

DeviceHandle::DeviceHandle() = default;
DeviceHandle::~DeviceHandle() = default;
DeviceHandle::DeviceHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceHandle::DeviceHandle(DeviceHandle&& other) noexcept = default;
DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept = default;

void DeviceHandle::close() {
  state_.reset();
}

DeviceHandle open_device(std::u16string_view path, uint32_t access, uint32_t share,
                         uint32_t flags) {
  // The owner exists before the handle does, so nothing that can throw stands between the open
  // and the holder that closes it.
  auto state = std::make_unique<DeviceHandle::State>();
  state->handle =
      CreateFileW(win32::wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (state->handle == INVALID_HANDLE_VALUE) return DeviceHandle();
  return DeviceHandle(std::move(state));
}

bool device_io_control(DeviceHandle& handle, uint32_t code, const void* in, uint32_t in_size,
                       void* out, uint32_t out_size, uint32_t* returned) {
  HANDLE h = native_of(handle);
  DWORD bytes = 0;
  const bool ok = h != nullptr && DeviceIoControl(h, code, const_cast<void*>(in), in_size, out,
                                                  out_size, &bytes, nullptr) != 0;
  if (returned != nullptr) *returned = bytes;
  return ok;
}

bool set_file_pointer(DeviceHandle& handle, int64_t offset) {
  if (offset < 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  HANDLE h = native_of(handle);
  return h != nullptr && SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

bool read_file(DeviceHandle& handle, void* buffer, uint32_t length, uint32_t* read) {
  HANDLE h = native_of(handle);
  DWORD got = 0;
  const bool ok = h != nullptr && ReadFile(h, buffer, length, &got, nullptr) != 0;
  if (read != nullptr) *read = got;
  return ok;
}

bool write_file(DeviceHandle& handle, const void* data, uint32_t length, uint32_t* written) {
  HANDLE h = native_of(handle);
  DWORD put = 0;
  const bool ok = h != nullptr && WriteFile(h, data, length, &put, nullptr) != 0;
  if (written != nullptr) *written = put;
  return ok;
}

bool flush_file_buffers(DeviceHandle& handle) {
  HANDLE h = native_of(handle);
  return h != nullptr && FlushFileBuffers(h) != 0;
}

}  // namespace korven::platform
