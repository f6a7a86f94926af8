#include "platform/linux/host_root_check.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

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

std::string checked_host_root(const std::string& configured) {
  const std::string root = real_path_so_far(configured);
  const uid_t self = ::geteuid();
  std::string folder = root;
  while (true) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
      // Only the part of the path that is not there yet can be missing; whoever makes it later
      // owns it, and the next call judges that.
      if (errno != ENOENT) cannot_inspect(folder, errno);
    } else if (S_ISLNK(st.st_mode)) {
      // Resolution stopped at it: a link to nothing, which could come to point anywhere.
      throw std::runtime_error("host root " + root + " leads through the broken link " + folder);
    } else if (folder == root) {
      if (st.st_uid != self && st.st_uid != 0) {
        throw std::runtime_error("host root " + root + " belongs to another user");
      }
      if (others_can_write(st.st_mode)) {
        throw std::runtime_error("host root " + root + " can be written by other users");
      }
    } else if ((st.st_uid != self && st.st_uid != 0) ||
               (others_can_write(st.st_mode) && (st.st_mode & S_ISVTX) == 0)) {
      // Whoever may rename entries of a folder above the host root can put another in its place.
      throw std::runtime_error("host root " + root + " lies in " + folder +
                               ", which other users can change");
    }
    if (folder == "/") return root;
    folder = parent_of(folder);
  }
}

}  // namespace korven::platform
