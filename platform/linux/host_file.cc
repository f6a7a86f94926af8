#include "platform/linux/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

namespace korven::platform {
namespace {

int open_no_wait(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// kErrorSuccess when the open file is a regular file (or, with `devices_too`, a block device);
// else the Windows error that refuses it.
uint32_t check_kind(int fd, bool devices_too) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return win_error_from_errno(errno);
  if (S_ISREG(st.st_mode) || (devices_too && S_ISBLK(st.st_mode))) return kErrorSuccess;
  return kErrorInvalidFunction;
}

}  // namespace

std::optional<std::string> read_host_file(const std::string& path, size_t limit, uint32_t& error) {
  error = kErrorSuccess;
  const int fd = open_no_wait(path, O_RDONLY);
  if (fd < 0) {
    error = win_error_from_errno(errno);
    return std::nullopt;
  }
  error = check_kind(fd, false);
  std::string bytes;
  char chunk[4096];
  while (error == kErrorSuccess) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      if (static_cast<size_t>(n) > limit - bytes.size()) {
        error = kErrorFileTooLarge;
      } else {
        bytes.append(chunk, static_cast<size_t>(n));
      }
    } else if (n == 0) {
      ::close(fd);
      return bytes;
    } else if (errno != EINTR) {
      error = win_error_from_errno(errno);
      // A read that fails without a reason of its own is still no file.
      if (error == kErrorSuccess) error = kErrorReadFault;
    }
  }
  ::close(fd);
  return std::nullopt;
}

int open_device_node(const std::string& path, int flags) {
  const int fd = open_no_wait(path, flags);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return -1;
  }
  uint32_t error = check_kind(fd, true);
  if (error == kErrorSuccess) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      error = win_error_from_errno(errno);
    }
  }
  if (error != kErrorSuccess) {
    ::close(fd);
    set_last_error(error);
    return -1;
  }
  return fd;
}

bool stays_inside(std::string_view name, char separator) {
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find(separator, begin);
    const std::string_view part =
        name.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    begin = end + 1;
  }
}

}  // namespace korven::platform
