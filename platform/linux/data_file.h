#ifndef KORVEN_PLATFORM_LINUX_DATA_FILE_H_
#define KORVEN_PLATFORM_LINUX_DATA_FILE_H_

// Whether an open host file holds data. The kernel's pseudo file systems (procfs, sysfs and the
// like) show their interfaces as regular files, mostly of size 0, and reading one may wait for
// ever or use up what it shows: /proc/kmsg takes each message it answers out of the kernel log.
// Such a file is never a member image, a probed image or a file the host root provides, however
// it is reached (a link, a drive letter on "/"). Used inside platform/ only.
namespace korven::platform {

// Whether the open descriptor `fd` (an O_PATH descriptor will do) lies on one of the kernel's
// pseudo file systems. One whose kind cannot be asked counts as one.
bool on_pseudo_file_system(int fd);

// Whether `fd` is a regular file on a file system that stores data.
bool is_data_file(int fd);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_DATA_FILE_H_
