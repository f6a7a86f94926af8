// A folder's durable flush on Windows: FlushFileBuffers on a handle to the folder itself, which
// needs write access and backup semantics to open a directory.
#include <windows.h>

#include "platform/folder_flush_internal.h"
#include "platform/win32/native.h"

namespace korven::platform::detail {

bool flush_folder_natively(std::u16string_view windows_folder) {
  const std::optional<std::wstring> name = win32::long_folder_path(windows_folder);
  if (!name) return false;
  HANDLE folder = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const BOOL flushed = FlushFileBuffers(folder);
  const DWORD error = flushed ? ERROR_SUCCESS : GetLastError();
  CloseHandle(folder);
  if (!flushed) SetLastError(error);
  return flushed != FALSE;
}

}  // namespace korven::platform::detail
