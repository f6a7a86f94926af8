#ifndef KORVEN_PLATFORM_LINUX_DATA_FILE_H_
#define KORVEN_PLATFORM_LINUX_DATA_FILE_H_

// Whether an open host file holds data. The kernel's pseudo file systems (procfs, sysfs and the
// like) show their interfaces as regular files, mostly of size 0, and reading one may wait for
// ever or use up what it shows: /proc/kmsg takes each message it answers out of the kernel log.
// Such a file is never a member image, a probed image or a file the host root provides, however
// it is reached (a link, a drive letter on "/"). Used inside platform/ only.
#include <cstdint>
#include <functional>
#include <string>

namespace korven::platform {

// Whether the open descriptor `fd` (an O_PATH descriptor will do) lies on one of the kernel's
// pseudo file systems. One whose kind cannot be asked counts as one.
bool on_pseudo_file_system(int fd);

// Whether `fd` is a regular file on a file system that stores data.
bool is_data_file(int fd);

// kErrorSuccess when `found` is a file that holds data (is_data_file), else ERROR_ACCESS_DENIED
// (5), the answer to a file that may not be opened as one. `folder` is not asked.
uint32_t data_file_refusal(int folder, int found);

// Opens the file at `path` (links followed) with the open flags `flags`, close-on-exec, without
// waiting and never as the caller's terminal, once `judge` has passed it. The file is only found
// first, with an O_PATH open in the folder that holds it (an O_PATH open runs no driver's open,
// so a device there is never opened and a FIFO's writer never released), and `judge` decides on
// the two descriptors (the folder's and the file's); it answers kErrorSuccess or the Windows error
// that refuses the file. What passed is then opened through its descriptor, so the file opened is
// the file judged. Returns the descriptor, still non-blocking, or -1 with `error` set to the
// Windows error of the refusal or of an open.
int open_judged(const std::string& path, int flags, const std::function<uint32_t(int, int)>& judge,
                uint32_t& error);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_DATA_FILE_H_
