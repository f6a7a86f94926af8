#include "platform/file_replace.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {

bool replace_file_durable(std::u16string_view from, std::u16string_view to) {
  const std::optional<std::wstring> source = win32::long_path(from);
  const std::optional<std::wstring> target = source ? win32::long_path(to) : std::nullopt;
  if (!target) return false;
  const DWORD attributes = GetFileAttributesW(target->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  // Without MOVEFILE_COPY_ALLOWED a move across volumes fails (ERROR_NOT_SAME_DEVICE) rather
  // than becoming a copy that a reader could see half done. Write-through returns once the move
  // is on disk.
  return MoveFileExW(source->c_str(), target->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace korven::platform
