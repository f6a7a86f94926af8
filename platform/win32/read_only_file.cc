#include "platform/read_only_file.h"

#include <windows.h>

#include "platform/win32/native_file.h"

namespace korven::platform {

ReadOnlyFile ReadOnlyFile::open(std::u16string_view windows_path) {
  HANDLE h = win32::open_regular_file(windows_path, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return ReadOnlyFile();
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(h));
}

}  // namespace korven::platform
