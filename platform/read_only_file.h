#ifndef KORVEN_PLATFORM_READ_ONLY_FILE_H_
#define KORVEN_PLATFORM_READ_ONLY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korven::platform {

// A regular file opened for reading only, shared with every other reader and writer (unlike
// File, which locks out other opens). For small files that are read whole, such as configs.
// Failures return nullopt / an invalid object / false and set the thread's last Windows error;
// nothing here throws.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile() { close(); }
  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens the regular file at a Windows path (links followed). Anything that is not a regular
  // file (a folder, a pipe, a device) fails with ERROR_ACCESS_DENIED (5), and opening never
  // waits for another process. On the Linux stand-in so does a kernel interface that passes for
  // a regular file (on procfs, sysfs or a like pseudo file system).
  static ReadOnlyFile open(std::u16string_view windows_path);

  bool valid() const { return fd_ >= 0; }

  // The current size of the open file.
  std::optional<uint64_t> size() const;

  // Reads at most `length` bytes at `offset`. Returns the number read, which is 0 only at the
  // end of the file (or for length 0).
  std::optional<size_t> read_some(uint64_t offset, void* buffer, size_t length);

  // Closes the file if open. Returns false when the close reported an error.
  bool close();

 private:
  explicit ReadOnlyFile(std::intptr_t fd) : fd_(fd) {}
  // The open file, opaque: a descriptor on Linux, a HANDLE on Windows; -1 when closed (both
  // systems give open files non-negative values).
  std::intptr_t fd_ = -1;
};

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_READ_ONLY_FILE_H_
