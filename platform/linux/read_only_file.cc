#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/host_root.h"
#include "platform/win_error.h"

namespace korven::platform {

ReadOnlyFile ReadOnlyFile::open(std::u16string_view windows_path) {
  auto host = to_host_path(windows_path);
  if (!host) return ReadOnlyFile();
  int fd;
  // O_NONBLOCK so that a named pipe at the path cannot hold the open until a writer appears; it
  // makes no difference to reading a regular file.
  do {
    fd = ::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return ReadOnlyFile();
  }
  ReadOnlyFile file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    set_last_error_from_errno(errno);
    return ReadOnlyFile();
  }
  if (!S_ISREG(st.st_mode)) {
    set_last_error(kErrorAccessDenied);
    return ReadOnlyFile();
  }
  return file;
}

std::optional<uint64_t> ReadOnlyFile::size() const {
  if (!valid()) {
    set_last_error(kErrorInvalidHandle);
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    set_last_error_from_errno(errno);
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

std::optional<size_t> ReadOnlyFile::read_some(uint64_t offset, void* buffer, size_t length) {
  if (!valid()) {
    set_last_error(kErrorInvalidHandle);
    return std::nullopt;
  }
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMaxOffset) {
    set_last_error(kErrorSeek);
    return std::nullopt;
  }
  if (length > static_cast<size_t>(std::numeric_limits<ssize_t>::max())) {
    length = static_cast<size_t>(std::numeric_limits<ssize_t>::max());
  }
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      set_last_error_from_errno(errno);
      return std::nullopt;
    }
  }
}

bool ReadOnlyFile::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after close even when it reports an error; never retry it.
  if (::close(fd) != 0 && errno != EINTR) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

}  // namespace korven::platform
