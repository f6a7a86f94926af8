#include "platform/pipe.h"

#include <windows.h>

#include "platform/win32/native.h"

namespace korven::platform {
namespace {

SECURITY_ATTRIBUTES inheritance(bool inheritable) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = inheritable ? TRUE : FALSE;
  return sa;
}

}  // namespace

bool create_pipe(Handle& read_end, Handle& write_end, bool inheritable) {
  SECURITY_ATTRIBUTES sa = inheritance(inheritable);
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return false;
  read_end = win32::from_native(r);
  write_end = win32::from_native(w);
  return true;
}

bool peek_pipe(Handle read_end, uint32_t& available) {
  DWORD bytes = 0;
  if (!win32::usable(read_end) ||
      !PeekNamedPipe(win32::native(read_end), nullptr, 0, nullptr, &bytes, nullptr))
    return false;
  available = bytes;
  return true;
}

Handle open_nul_device(bool inheritable) {
  SECURITY_ATTRIBUTES sa = inheritance(inheritable);
  HANDLE h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? kInvalidHandle : win32::from_native(h);
}

}  // namespace korven::platform
