#include "platform/linux/data_file.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cstdint>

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

}  // namespace korven::platform
