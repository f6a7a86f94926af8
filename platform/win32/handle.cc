#include "platform/handle.h"

#include <windows.h>

#include "platform/win32/native.h"

namespace korven::platform {

bool close_handle(Handle h) {
  return win32::usable(h) && CloseHandle(win32::native(h)) != 0;
}

bool set_handle_inheritable(Handle h, bool inheritable) {
  return win32::usable(h) && SetHandleInformation(win32::native(h), HANDLE_FLAG_INHERIT,
                                                  inheritable ? HANDLE_FLAG_INHERIT : 0) != 0;
}

bool handle_is_inheritable(Handle h) {
  DWORD flags = 0;
  return handle_is_valid(h) && GetHandleInformation(win32::native(h), &flags) &&
         (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace korven::platform
