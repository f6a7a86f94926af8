#include "platform/linux/event_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/linux/host_view_state.h"
#include "platform/linux/trust_rule.h"
#include "platform/linux/trusted_path.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform::detail {
namespace {

constexpr char kFolderName[] = "korven-events";

// The descriptor (O_PATH) of a runtime folder the user may put the events folder in: an
// absolute path naming a folder (not a link) of the effective user that passes the trust rule
// without the sticky bit, judged by what was opened, in a folder reached and judged as those
// above a host root are: whoever may rename the runtime folder away could make the user's next
// call look elsewhere, and so part those who make events from those who open them. Invalid when
// it is not one.
UniqueFd own_runtime_folder(const std::string& path) {
  std::string last;
  UniqueFd parent;
  try {
    parent.reset(checked_parent(path, last, "runtime folder"));
  } catch (const std::runtime_error&) {
    return UniqueFd();
  }
  UniqueFd fd(::openat(parent.get(), last.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != effective_user() ||
      distrust(fd.get(), st, Sticky::refused)) {
    return UniqueFd();
  }
  return fd;
}

// The descriptor of the user's runtime folder; invalid when the user has none.
UniqueFd runtime_folder() {
  std::vector<std::string> candidates;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr) candidates.push_back(xdg);
  const uid_t user = effective_user();
  candidates.push_back("/run/user/" + std::to_string(user));
  if (user == 0) candidates.push_back("/run");
  for (const std::string& folder : candidates) {
    if (UniqueFd fd = own_runtime_folder(folder); fd.valid()) return fd;
  }
  return UniqueFd();
}

// Opens the events folder in the folder open as `parent` (making it first when `create` is set)
// and checks it: a folder only this user may enter.
int open_in(int parent, bool create) {
  if (create && ::mkdirat(parent, kFolderName, 0700) != 0 && errno != EEXIST) {
    set_last_error_from_errno(errno);
    return -1;
  }
  UniqueFd fd(::openat(parent, kFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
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
  if (::fstat(fd.get(), &st) != 0 || private_distrust(st) ||
      distrust(fd.get(), st, Sticky::refused)) {
    set_last_error(kErrorAccessDenied);
    return -1;
  }
  return fd.release();
}

}  // namespace

int open_event_folder(bool create) {
  if (const UniqueFd runtime = runtime_folder(); runtime.valid())
    return open_in(runtime.get(), create);
  // The host root the call checked serves; only one not made yet is checked again, to be made.
  const HostRootInUse root;
  if (root.get().fd() >= 0) return open_in(root.get().fd(), create);
  if (!create) {
    // A host root not made yet holds no events.
    set_last_error(kErrorFileNotFound);
    return -1;
  }
  HostRootFolder made = open_host_root();
  const int parent = made.create();
  return parent < 0 ? -1 : open_in(parent, create);
}

}  // namespace korven::platform::detail
