#include "platform/handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/linux/handle_internal.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// Handles whose inheritable flag is set. The host descriptors themselves stay close-on-exec, so
// no child, ours or one that another thread forks, gets them unless create_process hands them
// over explicitly.
struct InheritTable {
  std::mutex mutex;
  std::set<Handle> inheritable;
};

InheritTable& inherit_table() {
  static InheritTable t;
  return t;
}

bool is_open(Handle h) {
  return h >= 0 && ::fcntl(h, F_GETFD) != -1;
}

}  // namespace

namespace detail {

Handle adopt_descriptor(int fd, bool inheritable) {
  UniqueFd original(fd);
  if (!original.valid()) return kInvalidHandle;
  int moved = ::fcntl(original.get(), F_DUPFD_CLOEXEC, 3);
  int err = errno;
  original.reset();
  if (moved < 0) {
    set_last_error_from_errno(err);
    return kInvalidHandle;
  }
  if (inheritable) set_handle_inheritable(moved, true);
  return moved;
}

std::set<Handle> inheritable_handles() {
  InheritTable& t = inherit_table();
  std::lock_guard lock(t.mutex);
  std::set<Handle> out;
  for (Handle h : t.inheritable) {
    if (is_open(h)) out.insert(h);
  }
  return out;
}

}  // namespace detail

bool close_handle(Handle h) {
  if (!is_open(h)) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  detail::release_process(h);
  detail::release_event(h);
  {
    InheritTable& t = inherit_table();
    std::lock_guard lock(t.mutex);
    t.inheritable.erase(h);
  }
  // Linux closes the descriptor even when close reports EINTR; never retry.
  ::close(h);
  return true;
}

bool set_handle_inheritable(Handle h, bool inheritable) {
  if (!is_open(h)) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  InheritTable& t = inherit_table();
  std::lock_guard lock(t.mutex);
  if (inheritable) {
    t.inheritable.insert(h);
  } else {
    t.inheritable.erase(h);
  }
  return true;
}

bool handle_is_inheritable(Handle h) {
  InheritTable& t = inherit_table();
  std::lock_guard lock(t.mutex);
  return t.inheritable.count(h) != 0;
}

}  // namespace korven::platform
