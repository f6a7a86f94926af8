#include "platform/named_event.h"

#include <windows.h>

#include "platform/child_process.h"
#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {

Handle create_event(std::u16string_view name) {
  if (name.empty()) {
    set_last_error(kErrorInvalidName);
    return kInvalidHandle;
  }
  // Auto-reset: the wait that sees the event set consumes the set.
  HANDLE h = CreateEventW(nullptr, FALSE, FALSE, win32::wide(name).c_str());
  if (h == nullptr) return kInvalidHandle;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // The system opened the existing event instead; creation here is exclusive.
    CloseHandle(h);
    set_last_error(kErrorAlreadyExists);
    return kInvalidHandle;
  }
  return win32::from_native(h);
}

Handle open_event(std::u16string_view name) {
  HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, win32::wide(name).c_str());
  return h == nullptr ? kInvalidHandle : win32::from_native(h);
}

bool set_event(Handle event) {
  return win32::usable(event) && SetEvent(win32::native(event)) != 0;
}

uint32_t wait_for_event(Handle event, uint32_t timeout_ms) {
  if (!win32::usable(event)) return kWaitFailed;
  return WaitForSingleObject(win32::native(event), win32::wait_timeout(timeout_ms));
}

}  // namespace korven::platform
