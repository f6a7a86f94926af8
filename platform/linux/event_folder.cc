#include "platform/linux/event_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/linux/host_root_check.h"
#include "platform/win_error.h"

namespace korven::platform::detail {
namespace {

constexpr char kFolderName[] = "korven-events";

// The descriptor (O_PATH) of a runtime folder the user may put the events folder in: an
// absolute path naming a folder (not a link) of the effective user that no one else may write,
// judged by what was opened, in a folder reached and judged as those above a host root are:
// whoever may rename the runtime folder away could make the user's next call look elsewhere,
// and so part those who make events from those who open them. -1 when it is not one.
int own_runtime_folder(const std::string& path) {
  std::string last;
  int parent = -1;
  try {
    parent = checked_parent(path, last, "runtime folder");
  } catch (const std::runtime_error&) {
    return -1;
  }
  const int fd = ::openat(parent, last.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(parent);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// The descriptor of the user's runtime folder; -1 when the user has none.
int runtime_folder() {
  std::vector<std::string> candidates;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr) candidates.push_back(xdg);
  candidates.push_back("/run/user/" + std::to_string(::geteuid()));
  if (::geteuid() == 0) candidates.push_back("/run");
  for (const std::string& folder : candidates) {
    if (const int fd = own_runtime_folder(folder); fd >= 0) return fd;
  }
  return -1;
}

// Opens the events folder in the folder open as `parent` (making it first when `create` is set)
// and checks it.
int open_in(int parent, bool create) {
  if (create && ::mkdirat(parent, kFolderName, 0700) != 0 && errno != EEXIST) {
    set_last_error_from_errno(errno);
    return -1;
  }
  const int fd = ::openat(parent, kFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

}  // namespace

int open_event_folder(bool create) {
  if (const int runtime = runtime_folder(); runtime >= 0) {
    const int fd = open_in(runtime, create);
    ::close(runtime);
    return fd;
  }
  HostRootFolder root = open_host_root();
  const int parent = create ? root.create() : root.fd();
  if (parent < 0) {
    // A host root not made yet holds no events.
    if (!create) set_last_error(kErrorFileNotFound);
    return -1;
  }
  return open_in(parent, create);
}

}  // namespace korven::platform::detail
