#include "platform/read_only_file.h"

#include <windows.h>

#include "platform/win32/native_file.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

HANDLE native_of(std::intptr_t fd) {
  return reinterpret_cast<HANDLE>(fd);
}

}  // namespace

ReadOnlyFile ReadOnlyFile::open(std::u16string_view windows_path) {
  HANDLE h = win32::open_regular_file(windows_path, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return ReadOnlyFile();
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(h));
}

std::optional<uint64_t> ReadOnlyFile::size() const {
  if (!valid()) {
    SetLastError(kErrorInvalidHandle);
    return std::nullopt;
  }
  return win32::file_size(native_of(fd_));
}

std::optional<size_t> ReadOnlyFile::read_some(uint64_t offset, void* buffer, size_t length) {
  if (!valid()) {
    SetLastError(kErrorInvalidHandle);
    return std::nullopt;
  }
  return win32::read_some_at(native_of(fd_), offset, buffer, length);
}

bool ReadOnlyFile::close() {
  if (fd_ < 0) return true;
  HANDLE h = native_of(fd_);
  fd_ = -1;
  return CloseHandle(h) != 0;
}

}  // namespace korven::platform
