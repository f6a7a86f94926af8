#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/host_root.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

bool fail_errno(int err) {
  set_last_error_from_errno(err);
  return false;
}

// Makes the entries of a folder durable, which is what makes a rename in it survive a crash.
bool flush_folder(const std::string& host_folder) {
  int fd;
  do {
    fd = ::open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno(errno);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder and say so with EINVAL; there is nothing more to do
  // on them.
  if (rc != 0 && err != EINVAL) return fail_errno(err);
  return true;
}

}  // namespace

bool replace_file_durable(std::u16string_view from, std::u16string_view to) {
  std::optional<std::string> host_from = to_host_path(from);
  if (!host_from) return false;
  std::optional<std::string> host_to = to_host_path(to);
  if (!host_to) return false;
  if (::rename(host_from->c_str(), host_to->c_str()) != 0) return fail_errno(errno);
  size_t slash = host_to->rfind('/');
  std::string folder = slash == 0 ? std::string("/") : host_to->substr(0, slash);
  return flush_folder(folder);
}

}  // namespace korven::platform
