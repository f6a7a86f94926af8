#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_root.h"
#include "platform/linux/data_file.h"
#include "platform/win_error.h"

namespace korven::platform {

ReadOnlyFile ReadOnlyFile::open(std::u16string_view windows_path) {
  auto host = to_host_path(windows_path);
  if (!host) return ReadOnlyFile();
  int fd;
  // O_NONBLOCK so that a named pipe at the path cannot hold the open until a writer appears, and
  // O_NOCTTY so that a terminal there does not become the caller's own; neither makes a
  // difference to reading a regular file.
  do {
    fd = ::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  // A kernel interface on a pseudo file system passes for a regular file but may block or be
  // used up by reading: it is no file to read.
  if (!S_ISREG(st.st_mode) || on_pseudo_file_system(fd)) {
    set_last_error(kErrorAccessDenied);
    return ReadOnlyFile();
  }
  return file;
}

}  // namespace korven::platform
