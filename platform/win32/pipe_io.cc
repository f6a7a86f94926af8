#include "platform/pipe_io.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// The most one ReadFile or WriteFile is asked to move; its count is a DWORD.
constexpr uint64_t kMaxTransfer = uint64_t{1} << 30;

}  // namespace

bool write_all(Handle handle, const void* data, uint64_t count) {
  if (count > 0 && !win32::usable(handle)) return false;
  const auto* in = static_cast<const unsigned char*>(data);
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(win32::native(handle), in, static_cast<DWORD>(std::min(count, kMaxTransfer)),
                   &put, nullptr)) {
      // Writing to a pipe whose reader has gone is ERROR_NO_DATA on Windows: the pipe is ended.
      if (GetLastError() == ERROR_NO_DATA) SetLastError(kErrorBrokenPipe);
      return false;
    }
    if (put == 0) {
      SetLastError(kErrorWriteFault);
      return false;
    }
    in += put;
    count -= put;
  }
  return true;
}

bool read_exact(Handle handle, void* buffer, uint64_t count) {
  if (count > 0 && !win32::usable(handle)) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    DWORD got = 0;
    if (!ReadFile(win32::native(handle), out, static_cast<DWORD>(std::min(count, kMaxTransfer)),
                  &got, nullptr)) {
      // A pipe whose writers are all gone reports that as a broken pipe: here, an early end.
      if (GetLastError() == kErrorBrokenPipe) SetLastError(kErrorHandleEof);
      return false;
    }
    if (got == 0) {
      SetLastError(kErrorHandleEof);
      return false;
    }
    out += got;
    count -= got;
  }
  return true;
}

}  // namespace korven::platform
