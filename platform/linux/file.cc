#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "platform/file_internal.h"
#include "platform/file_status_internal.h"
#include "platform/host_root.h"
#include "platform/linux/data_file.h"
#include "platform/linux/fd_io.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// The checks of the seam's file.cc take a file offset for a signed 64-bit number.
static_assert(sizeof(off_t) == sizeof(int64_t));

bool fail_errno(int err) {
  set_last_error_from_errno(err);
  return false;
}

// Takes the exclusive lock that stands for "no sharing". flock locks belong to the open file
// description, so even a second open in this process is refused.
bool lock_exclusive(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      set_last_error(kErrorSharingViolation);
    } else {
      set_last_error_from_errno(errno);
    }
    return false;
  }
  return true;
}

}  // namespace

File File::create_new(std::u16string_view windows_path) {
  auto host = to_host_path(windows_path);
  if (!host) return File();
  int fd;
  // For the owner alone: a member image holds the pool, and anyone who may open the file may
  // also hold a lock on it that keeps its owner's exclusive opens out.
  do {
    fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Only a missing name asked for as a folder ("x.img\") makes the host answer EISDIR here;
    // Windows refuses to create a file under such a name as an invalid name.
    if (errno == EISDIR) {
      set_last_error(kErrorInvalidName);
    } else {
      fail_errno(errno);
    }
    return File();
  }
  File file(fd);
  if (!lock_exclusive(fd)) {
    // Creating and locking stand for one exclusive create: when the second half fails, the
    // file this call made must not stay behind as if the create had happened.
    const uint32_t error = last_error();
    file.close();
    ::unlink(host->c_str());
    set_last_error(error);
    return File();
  }
  return file;
}

File File::open_exclusive(std::u16string_view windows_path, Access access) {
  auto host = to_host_path(windows_path);
  if (!host) return File();
  // Only a regular file that holds data is opened: it is found and checked first, so nothing
  // else there (a device whose driver's open would run, a FIFO whose writer the open would
  // release, a kernel interface on a pseudo file system) is ever opened. The open does not wait;
  // the descriptor is made blocking again below.
  uint32_t error = kErrorSuccess;
  const int fd =
      open_judged(*host, access == Access::read ? O_RDONLY : O_RDWR, data_file_refusal, error);
  if (fd < 0) {
    set_last_error(error);
    return File();
  }
  File file(fd);
  const int status_flags = fcntl(fd, F_GETFL);
  if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    fail_errno(errno);
    return File();
  }
  if (!lock_exclusive(fd)) return File();
  return file;
}

void File::hint_sequential() {
  if (valid()) ::posix_fadvise(static_cast<int>(fd_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::optional<FileStatus> detail::file_status_natively(std::u16string_view windows_path) {
  auto host = to_host_path(windows_path);
  if (!host) return std::nullopt;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    set_last_error_from_errno(errno);
    return std::nullopt;
  }
  FileStatus status;
  status.exists = true;
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_regular = S_ISREG(st.st_mode);
  status.size = static_cast<uint64_t>(st.st_size);
  status.device = static_cast<uint64_t>(st.st_dev);
  status.inode = static_cast<uint64_t>(st.st_ino);
  return status;
}

bool path_exists(std::u16string_view windows_path) {
  auto host = to_host_path(windows_path);
  if (!host) return false;
  struct stat st;
  return ::lstat(host->c_str(), &st) == 0;
}

bool delete_file(std::u16string_view windows_path) {
  auto host = to_host_path(windows_path);
  if (!host) return false;
  if (::unlink(host->c_str()) != 0) return fail_errno(errno);
  return true;
}

namespace detail {

bool read_exact_at(std::intptr_t file, uint64_t offset, void* buffer, size_t length) {
  return pread_exact(static_cast<int>(file), offset, buffer, length);
}

bool write_exact_at(std::intptr_t file, uint64_t offset, const void* data, size_t length) {
  return pwrite_exact(static_cast<int>(file), offset, data, length);
}

std::optional<size_t> read_some_at(std::intptr_t file, uint64_t offset, void* buffer,
                                   size_t length) {
  if (length > static_cast<size_t>(std::numeric_limits<ssize_t>::max())) {
    length = static_cast<size_t>(std::numeric_limits<ssize_t>::max());
  }
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(file), buffer, length, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      set_last_error_from_errno(errno);
      return std::nullopt;
    }
  }
}

bool flush_file(std::intptr_t file) {
  while (::fsync(static_cast<int>(file)) != 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  return true;
}

bool set_file_size(std::intptr_t file, uint64_t size) {
  while (::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  return true;
}

std::optional<uint64_t> file_size(std::intptr_t file) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) {
    set_last_error_from_errno(errno);
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

bool close_file(std::intptr_t file) {
  // The descriptor is gone after close even when it reports an error; never retry it.
  if (::close(static_cast<int>(file)) != 0 && errno != EINTR) return fail_errno(errno);
  return true;
}

}  // namespace detail
}  // namespace korven::platform
