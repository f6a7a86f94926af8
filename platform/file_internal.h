#ifndef KORVEN_PLATFORM_FILE_INTERNAL_H_
#define KORVEN_PLATFORM_FILE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

// The system's own calls on an open file, behind the checks that File and ReadOnlyFile make the
// same way on both systems (file.cc, read_only_file.cc). Each build has them. `file` is the value
// those classes hold, always an open one: a descriptor on Linux, a HANDLE on Windows. Failures
// set the thread's last error. Used inside platform/ only.
namespace korven::platform::detail {

// The highest offset either system addresses: a file offset is a signed 64-bit number.
inline constexpr uint64_t kMaxFileOffset = std::numeric_limits<int64_t>::max();

// Exactly `length` bytes at `offset`: ERROR_HANDLE_EOF (38) when the file ends first. Requires:
// the range ends at kMaxFileOffset at the latest.
bool read_exact_at(std::intptr_t file, uint64_t offset, void* buffer, size_t length);
// Every byte of `data` at `offset`, short writes continued. Same requirement.
bool write_exact_at(std::intptr_t file, uint64_t offset, const void* data, size_t length);
// One read of at most `length` bytes at `offset`: the count read, 0 only at the end of the file
// (or for length 0). Requires: offset at most kMaxFileOffset.
std::optional<size_t> read_some_at(std::intptr_t file, uint64_t offset, void* buffer,
                                   size_t length);

// Returns once every completed write is on stable storage.
bool flush_file(std::intptr_t file);
// Sets the size (at most kMaxFileOffset); file.h says how growing differs between the systems.
bool set_file_size(std::intptr_t file, uint64_t size);
std::optional<uint64_t> file_size(std::intptr_t file);
// Closes the file. It is gone afterwards even when the system reports an error.
bool close_file(std::intptr_t file);

// Closes the file `held` holds, if it holds one (-1: none), and leaves it -1, also when the close
// reports an error. Shared: file.cc.
bool release_file(std::intptr_t& held);

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_FILE_INTERNAL_H_
