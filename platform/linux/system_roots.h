#ifndef KORVEN_PLATFORM_LINUX_SYSTEM_ROOTS_H_
#define KORVEN_PLATFORM_LINUX_SYSTEM_ROOTS_H_

#include <string>

namespace korven::platform {

// The host folders the disk and volume layer reads: sysfs, the device nodes, procfs and the
// configuration folder. Each is `<host root>/sys`, `<host root>/dev`, `<host root>/proc` or
// `<host root>/etc` when that folder exists, else the host's own `/sys`, `/dev`, `/proc` or
// `/etc`. So a test can stand a whole machine of disks, partitions, mounts and swap areas up
// under its host root and run the real code over it without being root. Read at each call. The
// folder in the host root is checked as the host root is (its real path is answered); one that
// another user could change is refused with std::runtime_error naming it.
std::string sys_root();
std::string dev_root();
std::string proc_root();
std::string etc_root();
// The run-time state folder (`<host root>/run` or `/run`), which holds the device manager's
// database.
std::string run_root();

// An absolute host path as this layer sees it: one inside /sys, /dev, /proc, /etc or /run is
// moved into that folder's root above; any other is returned as it is.
std::string system_path(const std::string& host_path);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_SYSTEM_ROOTS_H_
