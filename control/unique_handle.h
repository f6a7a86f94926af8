#ifndef KORVEN_CONTROL_UNIQUE_HANDLE_H_
#define KORVEN_CONTROL_UNIQUE_HANDLE_H_

#include "platform/handle.h"

namespace korven {

// Owns one handle (a pipe end, the NUL device, a process, an event, a file) from the moment it is
// obtained and closes it exactly once, on every path. Empty when its value is 0 or
// INVALID_HANDLE_VALUE. Move-only.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(platform::Handle handle) : handle_(handle) {}
  ~UniqueHandle() { close(); }

  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  platform::Handle get() const { return handle_; }
  bool valid() const { return platform::handle_is_valid(handle_); }

  // Closes the held handle unless it is empty, and leaves INVALID_HANDLE_VALUE.
  void close() noexcept;

  // Gives up ownership without closing; the holder is left empty.
  platform::Handle release() noexcept;

 private:
  platform::Handle handle_ = platform::kInvalidHandle;
};

}  // namespace korven

#endif  // KORVEN_CONTROL_UNIQUE_HANDLE_H_
