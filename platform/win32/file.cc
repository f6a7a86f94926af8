#include "platform/file.h"

#include <windows.h>

#include "platform/file_internal.h"
#include "platform/file_status_internal.h"
#include "platform/win32/native.h"
#include "platform/win32/native_file.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

HANDLE native_of(std::intptr_t fd) {
  return reinterpret_cast<HANDLE>(fd);
}

}  // namespace

File File::create_new(std::u16string_view windows_path) {
  // Share mode 0: nobody else opens the file while it is open here.
  const std::optional<std::wstring> name = win32::long_path(windows_path);
  if (!name) return File();
  HANDLE h = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  return File(reinterpret_cast<std::intptr_t>(h));
}

File File::open_exclusive(std::u16string_view windows_path, Access access) {
  const DWORD rights = access == Access::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE h = win32::open_regular_file(windows_path, rights, 0, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return File();
  return File(reinterpret_cast<std::intptr_t>(h));
}

// The pattern is fixed when a file is opened; an open handle keeps it (see file.h).
void File::hint_sequential() {}

std::optional<FileStatus> detail::file_status_natively(std::u16string_view windows_path) {
  // No read or write access asked, so a file that someone holds without sharing still answers.
  const std::optional<std::wstring> name = win32::long_path(windows_path);
  if (!name) return std::nullopt;
  HANDLE h = CreateFileW(name->c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) return FileStatus{};
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  const DWORD type = GetFileType(h);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) {
    SetLastError(error);
    return std::nullopt;
  }
  FileStatus status;
  status.exists = true;
  status.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.is_regular = !status.is_directory && type == FILE_TYPE_DISK;
  status.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return status;
}

bool path_exists(std::u16string_view windows_path) {
  // GetFileAttributesW looks at a final link itself, not at its target.
  const std::optional<std::wstring> name = win32::long_path(windows_path);
  if (!name) return false;
  if (GetFileAttributesW(name->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // A file in use by the system (a page file) cannot be asked about but is there.
  return GetLastError() == kErrorSharingViolation;
}

bool delete_file(std::u16string_view windows_path) {
  const std::optional<std::wstring> name = win32::long_path(windows_path);
  return name && DeleteFileW(name->c_str()) != 0;
}

namespace detail {

bool read_exact_at(std::intptr_t file, uint64_t offset, void* buffer, size_t length) {
  return win32::read_exact_at(native_of(file), offset, buffer, length);
}

bool write_exact_at(std::intptr_t file, uint64_t offset, const void* data, size_t length) {
  return win32::write_exact_at(native_of(file), offset, data, length);
}

std::optional<size_t> read_some_at(std::intptr_t file, uint64_t offset, void* buffer,
                                   size_t length) {
  return win32::read_some_at(native_of(file), offset, buffer, length);
}

bool flush_file(std::intptr_t file) {
  return FlushFileBuffers(native_of(file)) != 0;
}

bool set_file_size(std::intptr_t file, uint64_t size) {
  HANDLE h = native_of(file);
  // The file is not sparse, so growing it allocates the space now, without writing zeros (they
  // read as zeros all the same): a volume without room fails here, with ERROR_DISK_FULL, and
  // not in the middle of later writes.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // Transfers name their offsets, so moving the file pointer here disturbs nothing.
  return SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

std::optional<uint64_t> file_size(std::intptr_t file) {
  return win32::file_size(native_of(file));
}

bool close_file(std::intptr_t file) {
  return CloseHandle(native_of(file)) != 0;
}

}  // namespace detail
}  // namespace korven::platform
