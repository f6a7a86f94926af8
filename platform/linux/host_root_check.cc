#include "platform/linux/host_root_check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/win_error.h"

namespace korven::platform {
namespace {

[[noreturn]] void cannot_inspect(const std::string& path, int err) {
  throw std::runtime_error("cannot inspect host root " + path + ": " +
                           std::generic_category().message(err));
}

std::string working_directory(const std::string& for_path) {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) cannot_inspect(for_path, errno);
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string parent_of(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// Whether a folder of this mode lets users other than its owner change what it holds.
bool others_can_write(mode_t mode) {
  return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool trusted_owner(const struct stat& st) {
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// The entry `name` of the folder open as `folder`, without following it if it is a link, so
// that its own kind and owner can be judged. -1 with errno set when it cannot be opened.
int open_below(int folder, const std::string& name) {
  return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Closes the descriptor it holds unless it is released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> account_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(entry.pw_dir);
}

std::string real_path_so_far(const std::string& path) {
  std::string head = !path.empty() && path[0] == '/' ? path : working_directory(path) + "/" + path;
  std::vector<std::string> missing;  // the parts that do not exist, last first
  std::string out;
  while (true) {
    if (char* resolved = ::realpath(head.c_str(), nullptr)) {
      out = resolved;
      std::free(resolved);
      break;
    }
    if (errno != ENOENT) cannot_inspect(path, errno);
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const size_t slash = head.rfind('/');
    missing.push_back(head.substr(slash + 1));
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
    if (part->empty() || *part == ".") continue;
    if (*part == "..") {
      out = parent_of(out);
    } else {
      out += (out == "/" ? "" : "/") + *part;
    }
  }
  return out;
}

HostRootFolder::HostRootFolder(std::string path, int held, std::vector<std::string> missing)
    : path_(std::move(path)), held_(held), missing_(std::move(missing)) {}

HostRootFolder::~HostRootFolder() {
  if (held_ >= 0) ::close(held_);
}

HostRootFolder::HostRootFolder(HostRootFolder&& other) noexcept
    : path_(std::move(other.path_)), held_(other.held_), missing_(std::move(other.missing_)) {
  other.held_ = -1;
}

int HostRootFolder::create() {
  while (!missing_.empty() && held_ >= 0) {
    const std::string& name = missing_.front();
    if (::mkdirat(held_, name.c_str(), 0700) != 0 && errno != EEXIST) {
      set_last_error_from_errno(errno);
      return -1;
    }
    const int made = open_below(held_, name);
    struct stat st;
    if (made < 0 || ::fstat(made, &st) != 0 || !S_ISDIR(st.st_mode) || !trusted_owner(st) ||
        others_can_write(st.st_mode)) {
      if (made >= 0) ::close(made);
      set_last_error(kErrorAccessDenied);
      return -1;
    }
    ::close(held_);
    held_ = made;
    missing_.erase(missing_.begin());
  }
  return held_;
}

HostRootFolder checked_host_root(const std::string& configured) {
  const std::string root = real_path_so_far(configured);
  std::vector<std::string> names;
  for (size_t begin = 1; begin < root.size();) {
    size_t end = root.find('/', begin);
    if (end == std::string::npos) end = root.size();
    names.push_back(root.substr(begin, end - begin));
    begin = end + 1;
  }
  // Walk down from "/" through descriptors: each folder is judged by what its descriptor shows,
  // and the next is opened through it, so no folder swapped in meanwhile is ever looked at.
  Descriptor held(open_below(AT_FDCWD, "/"));
  if (held.get() < 0) cannot_inspect("/", errno);
  std::string path = "/";
  for (size_t i = 0;; ++i) {
    struct stat st;
    if (::fstat(held.get(), &st) != 0) cannot_inspect(path, errno);
    if (i == names.size()) {
      if (!trusted_owner(st)) {
        throw std::runtime_error("host root " + root + " belongs to another user");
      }
      if (others_can_write(st.st_mode)) {
        throw std::runtime_error("host root " + root + " can be written by other users");
      }
      return HostRootFolder(root, held.release(), {});
    }
    if (!trusted_owner(st) || (others_can_write(st.st_mode) && (st.st_mode & S_ISVTX) == 0)) {
      // Whoever may rename entries of a folder above the host root can put another in its place.
      throw std::runtime_error("host root " + root + " lies in " + path +
                               ", which other users can change");
    }
    const std::string below = (path == "/" ? "" : path) + "/" + names[i];
    Descriptor next(open_below(held.get(), names[i]));
    if (next.get() < 0) {
      if (errno != ENOENT) cannot_inspect(below, errno);
      // Whoever may add entries here (a sticky bit only keeps them from taking away others')
      // could make the host root first, and fill it, before this user does.
      if (others_can_write(st.st_mode)) {
        throw std::runtime_error("host root " + root + " does not exist and lies in " + path +
                                 ", where other users can create it first");
      }
      return HostRootFolder(root, held.release(), {names.begin() + i, names.end()});
    }
    struct stat next_st;
    if (::fstat(next.get(), &next_st) != 0) cannot_inspect(below, errno);
    if (S_ISLNK(next_st.st_mode)) {
      // Resolution stopped at it: a link to nothing, which could come to point anywhere. A link
      // that leads somewhere was put there after the path was resolved.
      if (::fstatat(held.get(), names[i].c_str(), &next_st, 0) != 0) {
        throw std::runtime_error("host root " + root + " leads through the broken link " + below);
      }
      throw std::runtime_error("host root " + root + " changed while it was checked");
    }
    held.reset(next.release());
    path = below;
  }
}

HostRootFolder open_host_root() {
  const char* root = std::getenv("KORVEN_HOST_ROOT");
  if (root != nullptr && *root != '\0') return checked_host_root(root);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return checked_host_root(std::string(home) + "/.korven-host");
  }
  // Without HOME the account's own home still is the user's; a shared folder such as the
  // temporary one would let whoever creates the host root first fill it.
  std::optional<std::string> account = account_home();
  if (!account) {
    throw std::runtime_error(
        "no host root: KORVEN_HOST_ROOT and HOME are unset and the password database names no "
        "home folder for this user");
  }
  return checked_host_root(*account + "/.korven-host");
}

}  // namespace korven::platform
