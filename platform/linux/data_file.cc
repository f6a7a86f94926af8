#include "platform/linux/data_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// Kinds the kernel's own headers do not name.
constexpr uint64_t kConfigfsMagic = 0x62656570;
constexpr uint64_t kFusectlMagic = 0x65735543;
constexpr uint64_t kMqueueMagic = 0x19800202;

// The file systems whose files are the kernel's interfaces rather than stored bytes: process and
// kernel state, device and driver attributes, tracing and debugging, security modules, control
// groups, BPF objects, terminals, firmware variables and crash records, control files of other
// file systems, and the inodes behind descriptors (pipes, sockets, eventfd and the like, which a
// /proc/self/fd link reaches). File systems that store what is written to them (tmpfs, ramfs,
// hugetlbfs, FUSE, network file systems, ...) are not here: a member image may lie on any of
// them.
constexpr std::array<uint64_t, 26> kPseudoFileSystems = {
    PROC_SUPER_MAGIC,     SYSFS_MAGIC,           DEBUGFS_MAGIC,
    TRACEFS_MAGIC,        SECURITYFS_MAGIC,      SELINUX_MAGIC,
    SMACK_MAGIC,          CGROUP_SUPER_MAGIC,    CGROUP2_SUPER_MAGIC,
    RDTGROUP_SUPER_MAGIC, BPF_FS_MAGIC,          DEVPTS_SUPER_MAGIC,
    EFIVARFS_MAGIC,       PSTOREFS_MAGIC,        BINFMTFS_MAGIC,
    XENFS_SUPER_MAGIC,    USBDEVICE_SUPER_MAGIC, PIPEFS_MAGIC,
    SOCKFS_MAGIC,         ANON_INODE_FS_MAGIC,   NSFS_MAGIC,
    DMA_BUF_MAGIC,        DEVMEM_MAGIC,          kConfigfsMagic,
    kFusectlMagic,        kMqueueMagic,
};

// Opens the file found as `found` (O_PATH), the entry `name` of `folder`, with `flags`: through
// its descriptor in /proc, so the file opened is the one found. Where no /proc is mounted (a
// chroot, a small container) the system offers no other way, so the entry is opened by its name,
// not followed should it be a link now, and kept only when it is the file found; a link there is
// refused (ERROR_CANT_RESOLVE_FILENAME) rather than followed to whatever it names by then.
int reopen(int folder, const std::string& name, int found, int flags, uint32_t& error) {
  constexpr int kAlways = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const std::string again = "/proc/self/fd/" + std::to_string(found);
  int fd;
  do {
    fd = ::open(again.c_str(), flags | kAlways);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) {
    if (fd < 0) error = win_error_from_errno(errno);
    return fd;
  }
  UniqueFd named;
  do {
    named.reset(::openat(folder, name.c_str(), flags | kAlways | O_NOFOLLOW));
  } while (!named.valid() && errno == EINTR);
  if (!named.valid()) {
    error = win_error_from_errno(errno);
    return -1;
  }
  struct stat judged, opened;
  if (::fstat(found, &judged) != 0 || ::fstat(named.get(), &opened) != 0 ||
      judged.st_dev != opened.st_dev || judged.st_ino != opened.st_ino) {
    error = kErrorAccessDenied;
    return -1;
  }
  return named.release();
}

}  // namespace

bool on_pseudo_file_system(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  const auto kind = static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type));
  return std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), kind) !=
         kPseudoFileSystems.end();
}

bool is_data_file(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !on_pseudo_file_system(fd);
}

uint32_t data_file_refusal(int /*folder*/, int found) {
  return is_data_file(found) ? kErrorSuccess : kErrorAccessDenied;
}

int open_judged(const std::string& path, int flags, const std::function<uint32_t(int, int)>& judge,
                uint32_t& error) {
  const size_t slash = path.rfind('/');
  const std::string folder_path = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) name = ".";
  UniqueFd folder;
  do {
    folder.reset(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  } while (!folder.valid() && errno == EINTR);
  if (!folder.valid()) {
    error = win_error_from_errno(errno);
    return -1;
  }
  UniqueFd found;
  do {
    found.reset(::openat(folder.get(), name.c_str(), O_PATH | O_CLOEXEC));
  } while (!found.valid() && errno == EINTR);
  if (!found.valid()) {
    error = win_error_from_errno(errno);
    return -1;
  }
  error = judge(folder.get(), found.get());
  return error == kErrorSuccess ? reopen(folder.get(), name, found.get(), flags, error) : -1;
}

}  // namespace korven::platform
