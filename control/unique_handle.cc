#include "control/unique_handle.h"

namespace korven {

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

void UniqueHandle::close() noexcept {
  if (valid()) platform::close_handle(handle_);
  handle_ = platform::kInvalidHandle;
}

platform::Handle UniqueHandle::release() noexcept {
  platform::Handle h = handle_;
  handle_ = platform::kInvalidHandle;
  return h;
}

}  // namespace korven
