#include "platform/shared_read_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/host_root.h"
#include "platform/linux/data_file.h"
#include "platform/linux/handle_internal.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform {

Handle open_file_shared_read(std::u16string_view windows_path) {
  std::optional<std::string> host = to_host_path(windows_path);
  if (!host) return kInvalidHandle;
  // Only a regular file that holds data, checked before it is opened: no device's open runs, no
  // FIFO's writer is released, no kernel interface on a pseudo file system is read, no terminal
  // becomes the caller's own.
  uint32_t error = kErrorSuccess;
  UniqueFd fd(open_judged(*host, O_RDONLY, data_file_refusal, error));
  if (!fd.valid()) {
    set_last_error(error);
    return kInvalidHandle;
  }
  // Readers share the file; the exclusive opens of this platform take LOCK_EX and so fail
  // while this lock is held, and this one fails while theirs is.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    const int err = errno;
    set_last_error(err == EWOULDBLOCK ? kErrorSharingViolation : win_error_from_errno(err));
    return kInvalidHandle;
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return detail::adopt_descriptor(fd.release(), false);
}

Handle open_file_shared_all(std::u16string_view windows_path) {
  // This platform has no open that shares writing, so nothing here tells the two apart.
  return open_file_shared_read(windows_path);
}

bool get_file_size(Handle file, uint64_t& size) {
  struct stat st;
  if (file < 0 || ::fstat(file, &st) != 0) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace korven::platform
