#ifndef KORVEN_PLATFORM_WIN32_NATIVE_FILE_H_
#define KORVEN_PLATFORM_WIN32_NATIVE_FILE_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Opening regular files and whole transfers at an offset, shared by the Win32 file classes. Used
// inside platform/ only. Failures set the thread's last error.
namespace korven::platform::win32 {

// CreateFileW of a regular file. The handle is not inheritable. Anything that is not a regular
// file on a disk (a folder, a pipe, a device, a volume) is closed again and fails with
// ERROR_ACCESS_DENIED (5). INVALID_HANDLE_VALUE on failure.
HANDLE open_regular_file(std::u16string_view path, DWORD access, DWORD share, DWORD disposition,
                         DWORD flags);

// ReadFile at an offset until `length` bytes are in: ERROR_HANDLE_EOF (38) when the file ends
// first. WriteFile at an offset until every byte is written. Offsets given in OVERLAPPED, so the
// handle's own position is neither used nor needed.
bool read_exact_at(HANDLE file, uint64_t offset, void* buffer, size_t length);
bool write_exact_at(HANDLE file, uint64_t offset, const void* data, size_t length);

// One ReadFile at an offset of at most `length` bytes: the count read, 0 at the end of the file.
std::optional<size_t> read_some_at(HANDLE file, uint64_t offset, void* buffer, size_t length);

// GetFileSizeEx.
std::optional<uint64_t> file_size(HANDLE file);

}  // namespace korven::platform::win32

#endif  // KORVEN_PLATFORM_WIN32_NATIVE_FILE_H_
