#ifndef KORVEN_PLATFORM_FD_IO_H_
#define KORVEN_PLATFORM_FD_IO_H_

#include <cstddef>
#include <cstdint>

namespace korven::platform {

// Whole transfers at an offset on a host descriptor, for the platform's own use: interrupted
// calls and short counts are continued. Both return false with the last Windows error set; the
// end of the file before `length` bytes is ERROR_HANDLE_EOF (38) for a read. Requires: the range
// fits in off_t.
bool pread_exact(int fd, uint64_t offset, void* buffer, size_t length);
bool pwrite_exact(int fd, uint64_t offset, const void* data, size_t length);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_FD_IO_H_
