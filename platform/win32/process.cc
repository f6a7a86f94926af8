#include "platform/process.h"

#include <windows.h>

#include <algorithm>

#include "common/utf.h"
#include "platform/win32/native.h"

namespace korven::platform {

std::optional<std::string> get_env(const char* name) {
  std::optional<std::u16string> wide_name = try_utf8_to_utf16(name);
  if (!wide_name) return std::nullopt;
  const std::wstring key = win32::wide(*wide_name);
  // A set but empty variable answers 0 with no error, like an unset one with
  // ERROR_ENVVAR_NOT_FOUND.
  SetLastError(0);
  std::optional<std::u16string> value = win32::read_sized_string([&](wchar_t* buffer, DWORD units) {
    return GetEnvironmentVariableW(key.c_str(), buffer, units);
  });
  if (!value) {
    if (GetLastError() == 0) return std::string();
    return std::nullopt;
  }
  return utf16_to_utf8(*value);
}

void exit_immediately(int code) {
  // Nothing of this process runs any more: no destructors, handlers or flushes.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) Sleep(INFINITE);
}

void write_stderr(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    if (!WriteFile(err, text.data(), chunk, &put, nullptr) || put == 0) return;
    text.remove_prefix(put);
  }
}

uint32_t current_process_id() {
  return GetCurrentProcessId();
}

}  // namespace korven::platform
