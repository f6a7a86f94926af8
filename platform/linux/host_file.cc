#include "platform/linux/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/data_file.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// What a host path may name besides a regular file that holds data (data_file.h).
enum class Also { nothing, kernel_file, block_device };

// The host's own /sys and /proc, whose regular files are the kernel's attributes and tables and
// are read as such. A tree under the host root that stands in for them holds stored files, like
// everything else the host root provides.
bool in_kernel_folder(const std::string& path) {
  return path.starts_with("/sys/") || path.starts_with("/proc/");
}

// kErrorSuccess when the file is a regular file that holds data, or of the kind `also` allows;
// else the Windows error that refuses it.
uint32_t check_kind(int fd, Also also) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return win_error_from_errno(errno);
  if (S_ISREG(st.st_mode) && (also == Also::kernel_file || !on_pseudo_file_system(fd))) {
    return kErrorSuccess;
  }
  if (also == Also::block_device && S_ISBLK(st.st_mode)) return kErrorSuccess;
  return kErrorInvalidFunction;
}

// Opens `path` with `flags`, without waiting and close-on-exec, once its kind passes
// check_kind: the first open only finds the file (an O_PATH open runs no driver's open, so a
// character device or FIFO there is never really opened), the second opens what was found
// through its descriptor, so it is the file that was checked. Returns the descriptor, or -1
// with `error` set.
int open_checked(const std::string& path, int flags, Also also, uint32_t& error) {
  int found;
  do {
    found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  } while (found < 0 && errno == EINTR);
  if (found < 0) {
    error = win_error_from_errno(errno);
    return -1;
  }
  error = check_kind(found, also);
  int fd = -1;
  if (error == kErrorSuccess) {
    const std::string again = "/proc/self/fd/" + std::to_string(found);
    do {
      fd = ::open(again.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) error = win_error_from_errno(errno);
  }
  ::close(found);
  return fd;
}

}  // namespace

std::optional<std::string> read_host_file(const std::string& path, size_t limit, uint32_t& error) {
  const int fd = open_checked(path, O_RDONLY,
                              in_kernel_folder(path) ? Also::kernel_file : Also::nothing, error);
  if (fd < 0) return std::nullopt;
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
  uint32_t error = kErrorSuccess;
  const int fd = open_checked(path, flags, Also::block_device, error);
  if (fd < 0) {
    set_last_error(error);
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    set_last_error_from_errno(errno);
    ::close(fd);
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
