#include "platform/linux/trusted_path.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/trust_rule.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// How many links one walk follows before it gives up, as the system does.
constexpr int kMostLinks = 40;

[[noreturn]] void cannot_inspect(const std::string& kind, const std::string& path, int err) {
  throw std::runtime_error("cannot inspect " + kind + " " + path + ": " +
                           std::generic_category().message(err));
}

// A refusal by the trust rule, as against a path that cannot be walked at all.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string working_directory(const std::string& for_path) {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) cannot_inspect("host root", for_path, errno);
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string parent_of(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == 0 ? "/" : folder.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::string join(std::string folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) folder = join(folder, name);
  return folder;
}

// The names of `path` in order, without empty and "." parts; ".." is kept.
std::vector<std::string> names_of(const std::string& path) {
  std::vector<std::string> names;
  for (size_t begin = 0; begin <= path.size();) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(begin, end - begin);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    begin = end + 1;
  }
  return names;
}

// The entry `name` of the folder open as `folder`, without following it if it is a link, so
// that its own kind and owner can be judged. -1 with errno set when it cannot be opened.
int open_below(int folder, const std::string& name) {
  return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

struct stat status_of(int fd, const std::string& kind, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) cannot_inspect(kind, path, errno);
  return st;
}

// The text of the link open (O_PATH) as `link`.
std::string link_text(int link, const std::string& kind, const std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  while (true) {
    const ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (n < 0) cannot_inspect(kind, path, errno);
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

// Where a walk ended: the deepest folder of the path that exists, held open, with its real path,
// and the names below it that do not exist yet. `folder` is the folder `held` was opened in, when
// the walk's last step opened a name (not "..", not a jump to "/"): the folder that holds it.
struct Reached {
  UniqueFd held;
  std::string path;
  std::vector<std::string> missing;
  UniqueFd folder;
  std::optional<struct stat> status;         // of `held`, when it is known already
  std::optional<struct stat> folder_status;  // of `folder`, which passed the rule
  // The device of a file system that passed the rule, while `held` or `folder` lies on it and
  // holds it mounted (so no other file system can have its number): what else lies on that
  // device needs no second look at its file system.
  std::optional<dev_t> passed;

  std::optional<dev_t> passed_device() const { return passed; }
};

// Whoever may rename entries of a folder on the way can put another in place of the next one:
// a folder passed through is judged by the trust rule, its sticky bit sufficing.
// The held folder's file system is judged once while the walk stays on its device.
void judge_as_above(Reached& at, const std::string& kind, const std::string& subject) {
  if (!at.status) at.status = status_of(at.held.get(), kind, at.path);
  if (std::optional<std::string> why =
          distrust(at.held.get(), *at.status, Sticky::suffices, at.passed_device())) {
    throw Refused(subject + " lies in " + at.path + ", which other users can change: it " + *why);
  }
  at.passed = at.status->st_dev;
}

// Walks `path` down from the folder open as `start` (real path `start_path`), or from "/" when
// it is absolute, as the system would resolve it, but through descriptors and judging all it
// passes: each folder is judged before the next name is opened in it, and so is a link's folder
// before the link is read; a link is followed only when it belongs to this user or root, by
// reading it and walking its text on from its folder (or from "/"). What was judged is what is
// walked on from, so nothing put in place meanwhile is ever looked into. Throws
// std::runtime_error naming `subject` and the folder or link at fault.
Reached walk(int start, const std::string& start_path, const std::string& path,
             const std::string& kind, const std::string& subject) {
  const bool absolute = !path.empty() && path[0] == '/';
  Reached at;
  at.held.reset(::openat(absolute ? AT_FDCWD : start, absolute ? "/" : ".",
                         O_PATH | O_DIRECTORY | O_CLOEXEC));
  at.path = absolute ? "/" : start_path;
  if (at.held.get() < 0) cannot_inspect(kind, at.path, errno);
  // The names still to walk, each with the link whose text it came from ("" for `path` itself).
  std::vector<std::pair<std::string, std::string>> todo;
  for (const std::string& name : names_of(path)) todo.emplace_back(name, "");
  std::reverse(todo.begin(), todo.end());  // taken from the back
  int links = 0;
  while (!todo.empty()) {
    const auto [name, via] = std::move(todo.back());
    todo.pop_back();
    if (!at.missing.empty()) {
      // Below a name that does not exist only the path's own names are left; ".." goes back.
      if (name == "..") {
        at.missing.pop_back();
      } else {
        at.missing.push_back(name);
      }
      continue;
    }
    if (name == "..") {
      at.held.reset(::openat(at.held.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (at.held.get() < 0) cannot_inspect(kind, at.path, errno);
      at.folder.reset();
      at.status.reset();
      at.passed.reset();
      at.path = parent_of(at.path);
      continue;
    }
    judge_as_above(at, kind, subject);
    const std::string below = join(at.path, name);
    UniqueFd next(open_below(at.held.get(), name));
    if (next.get() < 0) {
      if (errno != ENOENT) cannot_inspect(kind, below, errno);
      // A link to nothing could come to point anywhere its text says.
      if (!via.empty()) throw std::runtime_error(subject + " leads through the broken link " + via);
      at.missing.push_back(name);
      continue;
    }
    const struct stat st = status_of(next.get(), kind, below);
    if (!S_ISLNK(st.st_mode)) {
      // The folder just judged stays open, so its device still names its file system.
      at.folder_status = at.status;
      at.folder = std::move(at.held);
      at.held = std::move(next);
      at.status = st;
      at.path = below;
      continue;
    }
    // Whoever owns a link can point it elsewhere at any time.
    if (std::optional<std::string> why =
            distrust(next.get(), st, Sticky::suffices, at.passed_device())) {
      throw Refused(subject + " leads through the link " + below +
                    ", which other users can change: it " + *why);
    }
    if (++links > kMostLinks) cannot_inspect(kind, below, ELOOP);
    const std::string text = link_text(next.get(), kind, below);
    if (text.empty()) cannot_inspect(kind, below, ENOENT);
    if (text[0] == '/') {
      at.held.reset(open_below(AT_FDCWD, "/"));
      if (at.held.get() < 0) cannot_inspect(kind, "/", errno);
      at.path = "/";
      at.folder.reset();
      at.status.reset();
      at.passed.reset();
    }
    std::vector<std::string> names = names_of(text);
    for (auto it = names.rbegin(); it != names.rend(); ++it) todo.emplace_back(*it, below);
  }
  return at;
}

// Walks `path` from `start` (see walk) and judges where it leads: a folder of this user or root
// that no one else may write, or one that does not exist yet where no one else may make it.
HostRootFolder checked_folder(int start, const std::string& start_path, const std::string& path,
                              const std::string& kind) {
  const std::string absolute = path.empty() || path[0] != '/' ? join(start_path, path) : path;
  Reached at = walk(start, start_path, path, kind, kind + " " + absolute);
  const std::string real = join(at.path, at.missing);
  const std::string subject = kind + " " + real;
  const struct stat st = at.status ? *at.status : status_of(at.held.get(), kind, at.path);
  if (!at.missing.empty()) {
    // Whoever may add entries here (a sticky bit only keeps them from taking away others')
    // could make the folder first, and fill it, before this user does.
    if (std::optional<std::string> why =
            distrust(at.held.get(), st, Sticky::refused, at.passed_device())) {
      throw Refused(subject + " does not exist and lies in " + at.path +
                    ", where other users can create it first: it " + *why);
    }
    return HostRootFolder(real, at.held.release(), std::move(at.missing));
  }
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(subject + " is not a folder");
  if (std::optional<std::string> why =
          distrust(at.held.get(), st, Sticky::refused, at.passed_device())) {
    throw Refused(subject + " " + *why);
  }
  return HostRootFolder(real, at.held.release(), {});
}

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

HostRootFolder::HostRootFolder(std::string path, int held, std::vector<std::string> missing)
    : path_(std::move(path)), held_(held), missing_(std::move(missing)) {}

int HostRootFolder::create() {
  while (!missing_.empty() && held_.valid()) {
    const std::string& name = missing_.front();
    if (::mkdirat(held_.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      set_last_error_from_errno(errno);
      return -1;
    }
    UniqueFd made(open_below(held_.get(), name));
    struct stat st;
    if (!made.valid() || ::fstat(made.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        distrust(made.get(), st, Sticky::refused)) {
      set_last_error(kErrorAccessDenied);
      return -1;
    }
    held_ = std::move(made);
    missing_.erase(missing_.begin());
  }
  return held_.get();
}

HostRootFolder checked_host_root(const std::string& configured) {
  const std::string absolute = !configured.empty() && configured[0] == '/'
                                   ? configured
                                   : working_directory(configured) + "/" + configured;
  return checked_folder(AT_FDCWD, "/", absolute, "host root");
}

HostRootFolder checked_folder_in(const HostRootFolder& root, const std::string& relative,
                                 const std::string& kind) {
  if (root.fd() < 0) {
    // Nothing is in a host root not made yet, and no one else can make anything there.
    std::vector<std::string> missing = root.missing_names();
    for (const std::string& name : names_of(relative)) missing.push_back(name);
    return HostRootFolder(join(root.path(), relative), -1, std::move(missing));
  }
  return checked_folder(root.fd(), root.path(), relative, kind);
}

int checked_parent(const std::string& path, std::string& last, const std::string& kind) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (trimmed.empty() || trimmed[0] != '/' || slash + 1 == trimmed.size()) {
    throw std::runtime_error(kind + " " + path + " is not an absolute path of a folder");
  }
  last = trimmed.substr(slash + 1);
  const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  Reached reached = walk(AT_FDCWD, "/", parent, kind, kind + " " + path);
  if (!reached.missing.empty()) cannot_inspect(kind, join(reached.path, reached.missing), ENOENT);
  judge_as_above(reached, kind, kind + " " + path);
  return reached.held.release();
}

std::optional<std::string> program_refusal(const std::string& path, struct stat* judged) {
  const std::string subject = "program " + path;
  if (path.empty() || path[0] != '/') return subject + " is not an absolute path";
  try {
    const Reached at = walk(AT_FDCWD, "/", path, "program", subject);
    if (!at.missing.empty()) return subject + " does not exist";
    // Judged by the descriptor the walk holds: the file reached is the file judged.
    const struct stat st = *at.status;  // a walk that reached a file knows its status
    if (!S_ISREG(st.st_mode)) return subject + " is not a regular file";
    if (std::optional<std::string> why =
            distrust(at.held.get(), st, Sticky::refused, at.passed_device())) {
      return subject + " " + *why;
    }
    // A folder others may write takes new names from them even when it is sticky: another
    // spelling of the program's name, which the next lookup of the same Windows path may reach.
    // A file is reached only by opening its name, so the walk holds the folder it was found
    // in: the folder judged is the one the file was found in, not one walked to again.
    const std::string folder_path = parent_of(at.path);
    if (std::optional<std::string> why =
            distrust(at.folder.get(), *at.folder_status, Sticky::refused, at.passed_device())) {
      return subject + " lies in " + folder_path + ", which other users can change: it " + *why;
    }
    if (judged != nullptr) *judged = st;
    return std::nullopt;
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

bool trusted_program(const std::string& path) {
  return !program_refusal(path).has_value();
}

std::optional<std::string> checked_entry_target(const HostRootFolder& folder,
                                                const std::string& name, std::string& refusal) {
  refusal.clear();
  if (folder.fd() < 0) return std::nullopt;
  const std::string subject = "drive " + name;
  try {
    Reached at = walk(folder.fd(), folder.path(), name, "drive", subject);
    if (!at.missing.empty()) return std::nullopt;
    const struct stat st = at.status ? *at.status : status_of(at.held.get(), "drive", at.path);
    if (!S_ISDIR(st.st_mode) || st.st_nlink == 0) return std::nullopt;
    // Whoever could rename what the target holds, or the target itself, could put another
    // folder under the drive's name at any time.
    if (std::optional<std::string> why =
            distrust(at.held.get(), st, Sticky::suffices, at.passed_device())) {
      refusal = subject + " leads to " + at.path + ", which other users can change: it " + *why;
      return std::nullopt;
    }
    return at.path;
  } catch (const Refused& e) {
    refusal = e.what();
    return std::nullopt;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::optional<std::string> checked_entry_target(const HostRootFolder& folder,
                                                const std::string& name) {
  std::string refusal;
  return checked_entry_target(folder, name, refusal);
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
