#include "platform/system_queries.h"

#include <windows.h>

#include "platform/win32/native.h"

namespace korven::platform {

std::optional<ModuleHandle> module_from_address(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return std::nullopt;
  }
  return reinterpret_cast<ModuleHandle>(module);
}

bool trusted_sibling_program(std::u16string_view) {
  return true;
}

std::optional<std::string> sibling_program_refusal(std::u16string_view) {
  return std::nullopt;
}

namespace detail {

std::optional<std::u16string> module_path(ModuleHandle module) {
  HMODULE handle = reinterpret_cast<HMODULE>(const_cast<void*>(module));
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(handle, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A path that fills the buffer may have been cut: ask again with more room.
    if (n < buffer.size()) return win32::from_wide(std::wstring_view(buffer.data(), n));
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

bool process_token_elevation(uint32_t& elevation) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION answer{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &answer, sizeof answer, &size) != 0;
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!ok) {
    SetLastError(error);
    return false;
  }
  elevation = answer.TokenIsElevated;
  return true;
}

std::optional<std::u16string> system_directory_path() {
  return win32::read_sized_string(
      [](wchar_t* out, DWORD units) { return GetSystemDirectoryW(out, units); });
}

}  // namespace detail
}  // namespace korven::platform
