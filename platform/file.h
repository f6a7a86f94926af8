#ifndef KORVEN_PLATFORM_FILE_H_
#define KORVEN_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace korven::platform {

// One open file, addressed by a Windows path and reached on the host through the drive table.
// Every operation that fails returns false (or nullopt / an empty File) and sets the thread's last
// Windows error; nothing here throws. Descriptors are close-on-exec, so a child process never
// keeps a file (or its lock) open.
class File {
 public:
  enum class Access { read, read_write };

  File() = default;
  ~File() { close(); }
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Creates a new file for reading and writing, only when nothing exists at the path (a dangling
  // link counts as something), opened without sharing. Fails with ERROR_FILE_EXISTS (80) when the
  // path exists; the existing file is not touched. Windows gives the file the access its folder
  // hands down; the Linux stand-in makes it readable and writable by its owner alone (0600), so
  // no other user reads a pool or locks its owner out of it.
  static File create_new(std::u16string_view windows_path);

  // Opens an existing file without sharing: while it is open, every other such open of the same
  // file, in this process or another, fails with ERROR_SHARING_VIOLATION (32). Only a regular
  // file is opened: a folder, FIFO, socket or device fails with ERROR_ACCESS_DENIED (5), and the
  // open never waits (a FIFO without a writer, say). The Linux stand-in refuses the same way a
  // kernel interface that passes for a regular file (a file of procfs, sysfs or a like pseudo
  // file system, such as /proc/kmsg), before anything is read from it.
  static File open_exclusive(std::u16string_view windows_path, Access access);

  bool valid() const { return fd_ >= 0; }

  // Reads exactly `length` bytes at `offset`. Reading past the end fails with ERROR_HANDLE_EOF
  // (38); an offset (or end) beyond 2^63 - 1 fails with ERROR_SEEK (25). Length 0 succeeds.
  bool read_at(uint64_t offset, void* buffer, size_t length);

  // Writes exactly `length` bytes at `offset` (interrupted and short writes are continued).
  bool write_at(uint64_t offset, const void* data, size_t length);

  // Returns once every completed write is on stable storage.
  bool flush_durable();

  // Tells the system the file will be read front to back from here on, so that it reads
  // further ahead. A hint only: it has no result and changes no byte. Linux passes it to the
  // page cache (POSIX_FADV_SEQUENTIAL). Windows takes the access pattern only when a file is
  // opened (FILE_FLAG_SEQUENTIAL_SCAN) and an open handle cannot be switched, so there the call
  // does nothing and the cache's own detection of sequential reads applies.
  void hint_sequential();

  // Sets the size; the grown part reads as zeros. The builds differ here by design. Windows: the
  // file is never made sparse, so growing allocates the space at once (without writing zeros)
  // and fails with ERROR_DISK_FULL (112) when the volume has no room for it. Linux stand-in:
  // growing leaves a hole that takes no space (the tests' members of hundreds of MiB rely on it).
  bool set_size(uint64_t size);

  // The size of the open file (not of whatever its path names now).
  std::optional<uint64_t> size() const;

  // Closes the file if open. Returns false when the close reported an error.
  bool close();

 private:
  explicit File(std::intptr_t fd) : fd_(fd) {}
  // The open file, opaque: a descriptor on Linux, a HANDLE on Windows; -1 when closed (both
  // systems give open files non-negative values).
  std::intptr_t fd_ = -1;
};

// What a path names, for existence tests and identity.
struct FileStatus {
  bool exists = false;
  bool is_directory = false;
  bool is_regular = false;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Status of the file a path names, following links. A missing file answers exists = false with
// no error; any other failure answers nullopt with the last error set.
std::optional<FileStatus> file_status(std::u16string_view windows_path);

// For tests: while set, every file_status call first passes its path, as given, to `observer`, so
// a test can tell how often a routine asks the system about files. An empty function ends the
// observation. Process-wide; set it only while no status is asked.
void set_file_status_observer_for_testing(
    std::function<void(std::u16string_view windows_path)> observer);

// True when something (a file, folder or dangling link) exists at the path, without following a
// final link.
bool path_exists(std::u16string_view windows_path);

// Removes a file. False with the last error set on failure.
bool delete_file(std::u16string_view windows_path);

// Makes the entries of the folder at `windows_folder` durable: once it returns true, a file
// created in that folder before the call keeps its name after a power loss (its contents need
// File::flush_durable). Its own name is read as a folder's, so "con" is the folder there. False
// with the last error set when the folder cannot be opened or flushed; a file system that cannot
// flush folders at all counts as done: the open or the flush refused with ERROR_ACCESS_DENIED,
// ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION, as network shares answer (the folder's files
// were just written there, so access to them is not in doubt).
bool flush_folder_durable(std::u16string_view windows_folder);

// For tests: while set, every flush_folder_durable call first passes its folder, as given, to
// `observer`. A non-zero answer is a Windows error number that stands for the system's answer:
// the folder is left alone and the call answers as the system's flush failing with it would. An
// empty function ends the observation. Process-wide; set it only while no flush runs.
void set_folder_flush_observer_for_testing(
    std::function<uint32_t(std::u16string_view windows_folder)> observer);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_FILE_H_
