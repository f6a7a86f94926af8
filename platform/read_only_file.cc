// What a ReadOnlyFile checks the same way on both systems before the system is asked.
#include "platform/read_only_file.h"

#include "platform/file_internal.h"
#include "platform/win_error.h"

namespace korven::platform {

std::optional<uint64_t> ReadOnlyFile::size() const {
  if (!valid()) {
    set_last_error(kErrorInvalidHandle);
    return std::nullopt;
  }
  return detail::file_size(fd_);
}

std::optional<size_t> ReadOnlyFile::read_some(uint64_t offset, void* buffer, size_t length) {
  if (!valid()) {
    set_last_error(kErrorInvalidHandle);
    return std::nullopt;
  }
  if (offset > detail::kMaxFileOffset) {
    set_last_error(kErrorSeek);
    return std::nullopt;
  }
  return detail::read_some_at(fd_, offset, buffer, length);
}

bool ReadOnlyFile::close() {
  return detail::release_file(fd_);
}

}  // namespace korven::platform
