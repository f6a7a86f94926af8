#include "platform/win32/native_file.h"

#include <algorithm>

#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform::win32 {
namespace {

// The most one ReadFile or WriteFile is asked to move; its count is a DWORD.
constexpr size_t kMaxTransfer = size_t{1} << 30;

OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

HANDLE open_regular_file(std::u16string_view path, DWORD access, DWORD share, DWORD disposition,
                         DWORD flags) {
  const std::optional<std::wstring> name = long_path(path);
  if (!name) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileW(name->c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  FILE_STANDARD_INFO info{};
  const bool regular = GetFileType(h) == FILE_TYPE_DISK &&
                       GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
                       !info.Directory;
  if (!regular) {
    CloseHandle(h);
    SetLastError(kErrorAccessDenied);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

std::optional<size_t> read_some_at(HANDLE file, uint64_t offset, void* buffer, size_t length) {
  if (length == 0) return 0;
  OVERLAPPED o = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(file, buffer, static_cast<DWORD>(std::min(length, kMaxTransfer)), &got, &o)) {
    // A synchronous read at or past the end reports the end as this error.
    if (GetLastError() == kErrorHandleEof) return 0;
    return std::nullopt;
  }
  return got;
}

bool read_exact_at(HANDLE file, uint64_t offset, void* buffer, size_t length) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    std::optional<size_t> got = read_some_at(file, offset, out, length);
    if (!got) return false;
    if (*got == 0) {
      SetLastError(kErrorHandleEof);
      return false;
    }
    out += *got;
    offset += *got;
    length -= *got;
  }
  return true;
}

bool write_exact_at(HANDLE file, uint64_t offset, const void* data, size_t length) {
  const auto* in = static_cast<const unsigned char*>(data);
  while (length > 0) {
    OVERLAPPED o = at_offset(offset);
    DWORD put = 0;
    if (!WriteFile(file, in, static_cast<DWORD>(std::min(length, kMaxTransfer)), &put, &o)) {
      return false;
    }
    if (put == 0) {
      SetLastError(kErrorWriteFault);
      return false;
    }
    in += put;
    offset += put;
    length -= put;
  }
  return true;
}

std::optional<uint64_t> file_size(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

}  // namespace korven::platform::win32
