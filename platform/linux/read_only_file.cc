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
  // Only a regular file that holds data is opened, and it is checked before it is opened: a
  // device's driver never runs its open, a FIFO's writer is never released, and a kernel
  // interface on a pseudo file system (which may block or be used up by reading) is never read.
  // The open does not wait and never makes a terminal the caller's own.
  uint32_t error = kErrorSuccess;
  const int fd = open_judged(*host, O_RDONLY, data_file_refusal, error);
  if (fd < 0) {
    set_last_error(error);
    return ReadOnlyFile();
  }
  ReadOnlyFile file(fd);
  return file;
}

}  // namespace korven::platform
