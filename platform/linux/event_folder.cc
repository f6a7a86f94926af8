#include "platform/linux/event_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/win_error.h"

namespace korven::platform::detail {
namespace {

// A runtime folder the user may put the events folder in: an absolute path naming a folder (not
// a link) of the effective user that no one else may write.
bool own_runtime_folder(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && ::lstat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string event_folder_path() {
  const std::string uid = std::to_string(::geteuid());
  std::vector<std::string> runtime;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr) runtime.push_back(xdg);
  runtime.push_back("/run/user/" + uid);
  if (::geteuid() == 0) runtime.push_back("/run");
  for (const std::string& folder : runtime) {
    if (own_runtime_folder(folder)) return (folder == "/" ? "" : folder) + "/korven-events";
  }
  // In the shared temporary folder another user may have taken the name first; what they made
  // there fails the checks below and is refused, so at worst the events do not work.
  return "/tmp/korven-events-" + uid;
}

int open_event_folder(const std::string& path, bool create) {
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    set_last_error_from_errno(errno);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      set_last_error(kErrorFileNotFound);
    } else if (err == ELOOP || err == ENOTDIR) {
      set_last_error(kErrorAccessDenied);
    } else {
      set_last_error_from_errno(err);
    }
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    set_last_error(kErrorAccessDenied);
    return -1;
  }
  return fd;
}

}  // namespace korven::platform::detail
