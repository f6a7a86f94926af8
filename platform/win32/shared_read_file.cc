#include "platform/shared_read_file.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/native_file.h"

namespace korven::platform {

Handle open_file_shared_read(std::u16string_view windows_path) {
  HANDLE h = win32::open_regular_file(windows_path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN);
  return h == INVALID_HANDLE_VALUE ? kInvalidHandle : win32::from_native(h);
}

Handle open_file_shared_all(std::u16string_view windows_path) {
  HANDLE h = win32::open_regular_file(windows_path, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, 0);
  return h == INVALID_HANDLE_VALUE ? kInvalidHandle : win32::from_native(h);
}

bool get_file_size(Handle file, uint64_t& size) {
  if (!win32::usable(file)) return false;
  std::optional<uint64_t> answer = win32::file_size(win32::native(file));
  if (!answer) return false;
  size = *answer;
  return true;
}

}  // namespace korven::platform
