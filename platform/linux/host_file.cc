#include "platform/linux/host_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/data_file.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// What a host path may name besides a regular file that holds data (data_file.h).
enum class Also { nothing, kernel_file, block_device };

// Whether `found`, opened in the folder `folder`, is one of the kernel's attributes or tables:
// the folder lies on sysfs or procfs, whose files only the kernel makes (however the folder was
// reached: "/" as the host root, those file systems mounted into a host root), and the file lies
// on that same file system, so no link in the last name led out of it. A folder on a file system
// that stores data was filled by someone, and what is found there, a link to /proc/kmsg
// included, is judged as stored data.
bool is_kernel_table(int folder, int found) {
  struct statfs fs;
  if (::fstatfs(folder, &fs) != 0) return false;
  const auto kind = static_cast<uint32_t>(fs.f_type);
  if (kind != static_cast<uint32_t>(SYSFS_MAGIC) &&
      kind != static_cast<uint32_t>(PROC_SUPER_MAGIC)) {
    return false;
  }
  struct stat in;
  struct stat file;
  return ::fstat(folder, &in) == 0 && ::fstat(found, &file) == 0 && in.st_dev == file.st_dev;
}

// kErrorSuccess when the file is a regular file that holds data, or of the kind `also` allows;
// else the Windows error that refuses it.
// The host's tables and device nodes are no files the caller opens: what is not one of them
// answers as an operation the object does not support, where a file open answers access denied
// (data_file_refusal).
uint32_t check_kind(int folder, int found, Also also) {
  struct stat st;
  if (::fstat(found, &st) != 0) return win_error_from_errno(errno);
  if (is_data_file(found)) return kErrorSuccess;
  if (also == Also::kernel_file && S_ISREG(st.st_mode) && is_kernel_table(folder, found)) {
    return kErrorSuccess;
  }
  if (also == Also::block_device && S_ISBLK(st.st_mode)) return kErrorSuccess;
  return kErrorInvalidFunction;
}

// Opens `path` with `flags` once its kind passes check_kind (data_file.h's open_judged: the file
// is found and judged before it is opened, so a character device or FIFO there is never really
// opened). Returns the descriptor, or -1 with `error` set.
int open_checked(const std::string& path, int flags, Also also, uint32_t& error) {
  return open_judged(
      path, flags, [also](int folder, int found) { return check_kind(folder, found, also); },
      error);
}

}  // namespace

std::optional<std::string> read_host_file(const std::string& path, size_t limit, uint32_t& error) {
  const UniqueFd fd(open_checked(path, O_RDONLY, Also::kernel_file, error));
  if (!fd.valid()) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  while (error == kErrorSuccess) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n > 0) {
      if (static_cast<size_t>(n) > limit - bytes.size()) {
        error = kErrorFileTooLarge;
      } else {
        bytes.append(chunk, static_cast<size_t>(n));
      }
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      error = win_error_from_errno(errno);
      // A read that fails without a reason of its own is still no file.
      if (error == kErrorSuccess) error = kErrorReadFault;
    }
  }
  return std::nullopt;
}

int open_device_node(const std::string& path, int flags) {
  uint32_t error = kErrorSuccess;
  UniqueFd fd(open_checked(path, flags, Also::block_device, error));
  if (!fd.valid()) {
    set_last_error(error);
    return -1;
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    set_last_error_from_errno(errno);
    return -1;
  }
  return fd.release();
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
