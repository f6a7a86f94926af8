/*
 * Loops pread, pwrite and fsync until the whole request is done, retrying calls a signal
 * interrupted and turning errno into the thread's last Windows error.
 */
#include "platform/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

namespace korven::platform {

bool pread_exact(int fd, uint64_t offset, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0) {
      // Nothing was transferred, so the same range is tried again.
      if (errno == EINTR) continue;
      set_last_error_from_errno(errno);
      return false;
    }
    // A zero count means the file ended first; without this check the loop would never end.
    if (n == 0) {
      set_last_error(kErrorHandleEof);
      return false;
    }
    p += n;
    // The offset moves with the buffer, so a short count resumes right after the bytes already
    // read.
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_exact(int fd, uint64_t offset, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno(errno);
      return false;
    }
    // A write that moves no byte is reported as a full disk instead of being retried.
    if (n == 0) {
      set_last_error(kErrorDiskFull);
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool flush_host_folder(const std::string& host_folder) {
  int fd;
  do {
    fd = ::open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder and say so with EINVAL; there is nothing more to do
  // on them.
  if (rc != 0 && err != EINVAL) {
    set_last_error_from_errno(err);
    return false;
  }
  return true;
}

}  // namespace korven::platform
