/*
 * Creates anonymous pipes as handles, reports how many bytes wait at a pipe's read end, and opens
 * /dev/null for reading. Descriptors are opened close-on-exec and then passed to adopt_descriptor
 * together with the caller's `inheritable` choice.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/handle_internal.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform {

bool create_pipe(Handle& read_end, Handle& write_end, bool inheritable) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  UniqueFd read_fd(fds[0]);
  UniqueFd write_fd(fds[1]);
  // The write end is still owned by write_fd, which closes it when this adoption fails and the
  // function returns.
  Handle r = detail::adopt_descriptor(read_fd.release(), inheritable);
  if (r == kInvalidHandle) return false;
  Handle w = detail::adopt_descriptor(write_fd.release(), inheritable);
  if (w == kInvalidHandle) {
    // Closing r may overwrite the last error, so the error from the failed adoption is saved and
    // restored.
    uint32_t err = last_error();
    close_handle(r);
    set_last_error(err);
    return false;
  }
  // The outputs are written only on success.
  read_end = r;
  write_end = w;
  return true;
}

bool peek_pipe(Handle read_end, uint32_t& available) {
  struct stat st;
  // A negative or unknown descriptor is an invalid handle, and anything that is not a pipe or FIFO
  // is refused below.
  if (read_end < 0 || ::fstat(read_end, &st) != 0) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  if (!S_ISFIFO(st.st_mode)) {
    set_last_error(kErrorInvalidFunction);
    return false;
  }
  int waiting = 0;
  if (::ioctl(read_end, FIONREAD, &waiting) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  if (waiting > 0) {
    available = static_cast<uint32_t>(waiting);
    return true;
  }
  // Nothing waits: the pipe is broken once no write end is left.
  pollfd p{static_cast<int>(read_end), POLLIN, 0};
  int ready;
  do {
    // A zero timeout only samples the current state and never blocks.
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  if (ready > 0 && (p.revents & POLLHUP) != 0) {
    // A writer may have written its last bytes and closed in between.
    if (::ioctl(read_end, FIONREAD, &waiting) == 0 && waiting > 0) {
      available = static_cast<uint32_t>(waiting);
      return true;
    }
    set_last_error(kErrorBrokenPipe);
    return false;
  }
  // Writers remain but nothing is buffered yet.
  available = 0;
  return true;
}

Handle open_nul_device(bool inheritable) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return kInvalidHandle;
  }
  return detail::adopt_descriptor(fd, inheritable);
}

}  // namespace korven::platform
