// What an open File checks the same way on both systems before the system is asked: that it is
// open, and that the offsets fit in a file offset.
#include "platform/file.h"

#include "platform/file_internal.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// An offset range is addressable when both ends fit in a signed 64-bit file offset.
bool range_ok(uint64_t offset, size_t length) {
  if (offset > detail::kMaxFileOffset || length > detail::kMaxFileOffset - offset) {
    return fail_with_error(kErrorSeek);
  }
  return true;
}

}  // namespace

bool File::read_at(uint64_t offset, void* buffer, size_t length) {
  if (!valid()) return fail_with_error(kErrorInvalidHandle);
  return range_ok(offset, length) && detail::read_exact_at(fd_, offset, buffer, length);
}

bool File::write_at(uint64_t offset, const void* data, size_t length) {
  if (!valid()) return fail_with_error(kErrorInvalidHandle);
  return range_ok(offset, length) && detail::write_exact_at(fd_, offset, data, length);
}

bool File::flush_durable() {
  if (!valid()) return fail_with_error(kErrorInvalidHandle);
  return detail::flush_file(fd_);
}

bool File::set_size(uint64_t size) {
  if (!valid()) return fail_with_error(kErrorInvalidHandle);
  if (size > detail::kMaxFileOffset) return fail_with_error(kErrorSeek);
  return detail::set_file_size(fd_, size);
}

std::optional<uint64_t> File::size() const {
  if (!valid()) {
    fail_with_error(kErrorInvalidHandle);
    return std::nullopt;
  }
  return detail::file_size(fd_);
}

bool File::close() {
  return detail::release_file(fd_);
}

bool detail::release_file(std::intptr_t& held) {
  if (held < 0) return true;
  const std::intptr_t file = held;
  held = -1;
  return close_file(file);
}

}  // namespace korven::platform
