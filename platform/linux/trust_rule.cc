#include "platform/linux/trust_rule.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>

#include "platform/linux/host_file.h"
#include "platform/linux/host_view_state.h"
#include "platform/linux/unique_fd.h"

namespace korven::platform {
namespace {

constexpr uint32_t kFuseMagic = 0x65735546;

// The accounts of the system's password database, in the order it lists them; nullopt when it
// cannot be read whole. The enumeration's position is shared by the whole process, hence the lock.
std::optional<std::vector<Account>> all_accounts() {
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  std::vector<Account> accounts;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  ::setpwent();
  int rc;
  while ((rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found)) != ENOENT) {
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);  // the same entry is answered again with more room
      continue;
    }
    if (rc != 0 || found == nullptr) {
      ::endpwent();
      return std::nullopt;
    }
    accounts.push_back({entry.pw_name, entry.pw_uid, entry.pw_gid});
  }
  ::endpwent();
  return accounts;
}

// The member names of every line of the group database that has the number `gid`: the system
// gives the group to everyone named on any of them (a second name made for the same number
// shares it), so the first line alone does not tell who holds it. nullopt when no line has it or
// the database cannot be read whole. The enumeration's position is shared by the whole process,
// hence the lock.
std::optional<std::vector<std::string>> group_members(gid_t gid) {
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  std::vector<std::string> members;
  bool listed = false;
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  ::setgrent();
  int rc;
  while ((rc = ::getgrent_r(&entry, buffer.data(), buffer.size(), &found)) != ENOENT) {
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);  // the same entry is answered again with more room
      continue;
    }
    if (rc != 0 || found == nullptr) {
      ::endgrent();
      return std::nullopt;
    }
    if (entry.gr_gid != gid) continue;
    listed = true;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
      members.emplace_back(*member);
    }
  }
  ::endgrent();
  if (!listed) return std::nullopt;
  return members;
}

bool is_fuse_type(std::string_view type) {
  for (std::string_view kind : {"fuse", "fuseblk"}) {
    if (type == kind ||
        (type.starts_with(kind) && type.size() > kind.size() && type[kind.size()] == '.')) {
      return true;
    }
  }
  return false;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

template <typename Number>
bool parse_number(std::string_view text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Why an object on the FUSE file system of device `dev` is not trusted; nullopt when its server
// is this user or root, who could change its files anyway.
std::optional<std::string> fuse_distrust(dev_t dev) {
  uint32_t error = 0;
  const std::optional<std::string> table =
      read_host_file("/proc/self/mountinfo", kMountTableLimit, error);
  if (!table) {
    return "lies on a FUSE file system whose server cannot be told: /proc/self/mountinfo cannot "
           "be read (Windows error " +
           std::to_string(error) + ")";
  }
  const std::optional<uid_t> server = fuse_server(*table, dev);
  if (!server) {
    return "lies on a FUSE file system whose server the mount table does not name";
  }
  if (!trusted_owner(*server)) {
    return "lies on a FUSE file system served by user " + std::to_string(*server);
  }
  return std::nullopt;
}

// The kernel's stored form of an access list (the "system.posix_acl_access" attribute): a
// 4-byte version, then entries of a 16-bit tag, 16-bit permissions and a 32-bit id.
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroupObj = 0x04;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclWrite = 0x02;

// The access list of the object open as `fd`, as stored; empty when it has none beyond its mode.
// nullopt when it cannot be read. An O_PATH descriptor reads no attributes, so the list is read
// through its /proc link; without /proc, a folder is reopened for reading instead.
std::optional<std::string> access_list(int fd, const struct stat& st) {
  std::string list(4 + 8 * 64, '\0');
  for (;;) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::getxattr(link.c_str(), "system.posix_acl_access", list.data(), list.size());
    if (n < 0 && errno == ENOENT && S_ISDIR(st.st_mode)) {
      const UniqueFd folder(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder.valid()) return std::nullopt;
      n = ::fgetxattr(folder.get(), "system.posix_acl_access", list.data(), list.size());
    }
    if (n >= 0) {
      list.resize(static_cast<size_t>(n));
      return list;
    }
    if (errno == ENODATA || errno == ENOTSUP) return std::string();
    if (errno != ERANGE || list.size() > (1u << 20)) return std::nullopt;
    list.resize(list.size() * 4);
  }
}

// Why the access list of the object open as `fd` lets someone other than this user and the
// system write it; nullopt when it does not. With a list, the mode's group bits are its mask:
// where the mask denies writing no entry may write (distrust reads no list then), and where it
// allows it each entry that may write is judged on its own.
std::optional<std::string> access_list_distrust(int fd, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  const std::optional<std::string> list = access_list(fd, st);
  if (!list) return "has an access list that cannot be read";
  for (size_t at = 4; at + 8 <= list->size(); at += 8) {
    const auto* entry = reinterpret_cast<const unsigned char*>(list->data() + at);
    const auto tag = static_cast<uint16_t>(entry[0] | entry[1] << 8);
    const auto perm = static_cast<uint16_t>(entry[2] | entry[3] << 8);
    const uint32_t id = static_cast<uint32_t>(entry[4]) | static_cast<uint32_t>(entry[5]) << 8 |
                        static_cast<uint32_t>(entry[6]) << 16 |
                        static_cast<uint32_t>(entry[7]) << 24;
    if ((perm & kAclWrite) == 0) continue;
    if (tag == kAclUser && !trusted_owner(id)) {
      return "has an access list that lets user " + std::to_string(id) + " write it";
    }
    const gid_t gid = tag == kAclGroup ? id : st.st_gid;
    if ((tag == kAclGroup || tag == kAclGroupObj) && !group_holds_caller_alone(gid)) {
      return "has an access list that lets group " + std::to_string(gid) +
             ", which other accounts share, write it";
    }
  }
  return std::nullopt;
}

}  // namespace

uid_t effective_user() {
  HostView* view = host_view();
  if (view == nullptr) return ::geteuid();
  if (!view->effective_user) view->effective_user = ::geteuid();
  return *view->effective_user;
}

bool trusted_owner(uid_t owner) {
  return owner == effective_user() || owner == 0;
}

bool group_private_to(gid_t gid, const std::vector<std::string>& members,
                      const std::vector<Account>& accounts, uid_t caller) {
  // A group nobody holds is not the caller's either: programs that run with it (a setgid helper,
  // a service given it as a supplementary group) could write what it may.
  bool held_by_caller = false;
  for (const Account& account : accounts) {
    if (account.uid != caller) {
      if (account.gid == gid) return false;
      continue;
    }
    held_by_caller = held_by_caller || account.gid == gid ||
                     std::find(members.begin(), members.end(), account.name) != members.end();
  }
  if (!held_by_caller) return false;
  for (const std::string& member : members) {
    bool known = false;
    for (const Account& account : accounts) {
      if (account.name != member) continue;
      if (account.uid != caller) return false;
      known = true;
    }
    if (!known) return false;
  }
  return true;
}

bool group_holds_caller_alone(gid_t gid) {
  const std::optional<std::vector<std::string>> members = group_members(gid);
  if (!members) return false;
  const std::optional<std::vector<Account>> accounts = all_accounts();
  return accounts && group_private_to(gid, *members, *accounts, effective_user());
}

std::optional<uid_t> fuse_server(std::string_view mountinfo, dev_t dev) {
  for (std::string_view line : split(mountinfo, '\n')) {
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> before = split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> after = split(line.substr(dash + 3), ' ');
    if (before.size() < 3 || after.size() < 3 || !is_fuse_type(after[0])) continue;
    const size_t colon = before[2].find(':');
    unsigned major_number = 0;
    unsigned minor_number = 0;
    if (colon == std::string_view::npos ||
        !parse_number(before[2].substr(0, colon), major_number) ||
        !parse_number(before[2].substr(colon + 1), minor_number) ||
        ::makedev(major_number, minor_number) != dev) {
      continue;
    }
    for (std::string_view option : split(after[2], ',')) {
      uid_t uid = 0;
      if (option.starts_with("user_id=") && parse_number(option.substr(8), uid)) return uid;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> distrust(int fd, const struct stat& st, Sticky sticky,
                                    std::optional<dev_t> passed_device) {
  if (std::optional<std::string> why = mode_distrust(st, sticky, group_holds_caller_alone)) {
    return why;
  }
  const bool sticky_folder =
      sticky == Sticky::suffices && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if (!sticky_folder && (st.st_mode & S_IWGRP) != 0) {
    if (std::optional<std::string> why = access_list_distrust(fd, st)) return why;
  }
  if (passed_device == st.st_dev) return std::nullopt;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return "cannot be inspected";
  if (static_cast<uint32_t>(fs.f_type) == kFuseMagic) return fuse_distrust(st.st_dev);
  return std::nullopt;
}

std::optional<std::string> private_distrust(const struct stat& st) {
  if (st.st_uid != effective_user())
    return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 077) != 0) return "can be entered by other users";
  return std::nullopt;
}

}  // namespace korven::platform
