#ifndef KORVEN_PLATFORM_LINUX_FD_IO_H_
#define KORVEN_PLATFORM_LINUX_FD_IO_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korven::platform {

// The one loop behind every whole read or write on a host descriptor. `step(p, left)` makes one
// read or write call of at most `left` bytes at `p` and returns what it moved, or a negative
// count with errno set. Interrupted calls are made again and short counts continued; the loop
// ends when `length` bytes have moved or a call moves nothing. `moved` is the bytes moved so
// far, also after a failure. Returns false, with errno set by the call that failed, on failure.
template <typename Byte, typename Step>
bool transfer_fully(Byte* data, size_t length, size_t& moved, Step step) {
  moved = 0;
  while (moved < length) {
    const auto n = static_cast<int64_t>(step(data + moved, length - moved));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    moved += static_cast<size_t>(n);
  }
  return true;
}

// Ends a transfer that had to move all `length` bytes: false with the last Windows error set
// from errno when it failed (`ok` false), or to `short_error` when it moved only `moved`.
bool finish_whole_transfer(bool ok, size_t moved, size_t length, uint32_t short_error);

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

#endif  // KORVEN_PLATFORM_LINUX_FD_IO_H_
