#ifndef KORVEN_PLATFORM_LINUX_HOST_FILE_H_
#define KORVEN_PLATFORM_LINUX_HOST_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the Linux stand-in reads what lies under its host roots (system_roots.h): configuration
// and kernel tables, sysfs attributes, the device manager's records, the stand-in registry's
// values and the device nodes it queries. Whoever can write the host root chooses what is
// there, so nothing is trusted to be a small regular file: a FIFO must not hang the caller, a
// link to an endless device must not fill its memory, and no descriptor may leak into a program
// it starts. Used inside platform/ only.
namespace korven::platform {

// Size caps, far above what a real system writes in each.
inline constexpr size_t kAttributeLimit = 64 * 1024;   // one sysfs attribute or udev record
inline constexpr size_t kSettingsLimit = 1024 * 1024;  // fstab, swaps, a registry value
inline constexpr size_t kMountTableLimit = 16 << 20;   // mountinfo of a busy container host

// The bytes of the regular file at `path`, at most `limit` of them. Its kind is checked before
// it is opened, so nothing else there is ever opened (no FIFO waits, no device's driver runs),
// and the open does not wait and is closed on exec. A file on one of the kernel's pseudo file
// systems (data_file.h) is read only as one of the kernel's attributes and tables: found in a
// folder on sysfs or procfs and on that same file system. Where the folder lies, not how its path
// is written, decides: "/" as the host root reads the kernel's own, and a link in a stored tree
// never passes a kernel file off as one the host root provides. Nullopt with `error` set to a
// Windows error: ERROR_FILE_NOT_FOUND (2) or ERROR_PATH_NOT_FOUND (3) when there is no such file,
// ERROR_INVALID_FUNCTION (1) when it is not a regular file (a folder, FIFO, socket or device) or is
// such a kernel file anywhere else, ERROR_FILE_TOO_LARGE (223) when it holds more than `limit`
// bytes, else the error of the open or the read.
std::optional<std::string> read_host_file(const std::string& path, size_t limit, uint32_t& error);

// Opens the device node at `path` with the open flags `flags` (access mode and extras such as
// O_EXCL or O_DIRECT), close-on-exec. Only a block device or a regular file that holds data (an
// image standing for a device, also through a link) is opened: the kind is checked first, so
// anything else there (a character device, FIFO, socket, folder or a kernel file such as
// /proc/kmsg) is refused with ERROR_INVALID_FUNCTION (1) without its open running. The descriptor
// is left blocking for the transfers that follow. Returns it, or -1 with the last error set.
int open_device_node(const std::string& path, int flags);

// Whether a name read from a folder can be put into a host path without leaving that folder,
// once every `separator` in it is read as '/' (the kernel writes '/' in device names as '!'):
// no part of it between separators is empty, "." or "..".
bool stays_inside(std::string_view name, char separator);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_HOST_FILE_H_
