#ifndef KORVEN_PLATFORM_FD_IO_H_
#define KORVEN_PLATFORM_FD_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace korven::platform {

// Whole transfers at an offset on a host descriptor, for the platform's own use: interrupted
// calls and short counts are continued. Both return false with the last Windows error set; the
// end of the file before `length` bytes is ERROR_HANDLE_EOF (38) for a read. Requires: the range
// fits in off_t.
bool pread_exact(int fd, uint64_t offset, void* buffer, size_t length);
bool pwrite_exact(int fd, uint64_t offset, const void* data, size_t length);

// Makes the entries of the host folder `host_folder` durable, which is what makes a file created
// or renamed in it survive a crash. False with the last Windows error set on failure; a file
// system that cannot flush a folder at all counts as done.
bool flush_host_folder(const std::string& host_folder);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_FD_IO_H_
