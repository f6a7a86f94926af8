#include "platform/file_replace.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {

bool replace_file_durable(std::u16string_view from, std::u16string_view to) {
  const std::wstring target = win32::long_path(to);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  // Without MOVEFILE_COPY_ALLOWED a move across volumes fails (ERROR_NOT_SAME_DEVICE) rather
  // than becoming a copy that a reader could see half done. Write-through returns once the move
  // is on disk.
  return MoveFileExW(win32::long_path(from).c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace korven::platform
