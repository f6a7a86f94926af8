#include "platform/linux/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform {

bool finish_whole_transfer(bool ok, size_t moved, size_t length, uint32_t short_error) {
  if (!ok) {
    set_last_error_from_errno(errno);
    return false;
  }
  if (moved < length) {
    set_last_error(short_error);
    return false;
  }
  return true;
}

bool pread_exact(int fd, uint64_t offset, void* buffer, size_t length) {
  auto* start = static_cast<uint8_t*>(buffer);
  size_t moved = 0;
  const bool ok = transfer_fully(start, length, moved, [&](uint8_t* p, size_t left) {
    return ::pread(fd, p, left, static_cast<off_t>(offset + static_cast<uint64_t>(p - start)));
  });
  return finish_whole_transfer(ok, moved, length, kErrorHandleEof);
}

bool pwrite_exact(int fd, uint64_t offset, const void* data, size_t length) {
  const auto* start = static_cast<const uint8_t*>(data);
  size_t moved = 0;
  const bool ok = transfer_fully(start, length, moved, [&](const uint8_t* p, size_t left) {
    return ::pwrite(fd, p, left, static_cast<off_t>(offset + static_cast<uint64_t>(p - start)));
  });
  return finish_whole_transfer(ok, moved, length, kErrorDiskFull);
}

bool flush_host_folder(const std::string& host_folder) {
  int opened;
  do {
    opened = ::open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  UniqueFd folder(opened);
  if (!folder.valid()) {
    set_last_error_from_errno(errno);
    return false;
  }
  int rc;
  do {
    rc = ::fsync(folder.get());
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  // Some file systems cannot flush a folder and say so with EINVAL; there is nothing more to do
  // on them.
  if (rc != 0 && err != EINVAL) {
    set_last_error_from_errno(err);
    return false;
  }
  return true;
}

}  // namespace korven::platform
