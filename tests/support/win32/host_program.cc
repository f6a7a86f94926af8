#include "tests/support/win32/host_program.h"

#include <windows.h>

namespace korven::test {

namespace {

std::wstring wide_of(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::optional<std::string> wine_host_path(std::u16string_view windows_path) {
  using Map = char*(CDECL*)(const wchar_t*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto map = kernel != nullptr ? reinterpret_cast<Map>(reinterpret_cast<void*>(
                                     GetProcAddress(kernel, "wine_get_unix_file_name")))
                               : nullptr;
  if (map == nullptr) return std::nullopt;
  const std::wstring wide(windows_path.begin(), windows_path.end());
  char* host = map(wide.c_str());
  if (host == nullptr) return std::nullopt;
  std::string out(host);
  HeapFree(GetProcessHeap(), 0, host);
  return out;
}

bool start_host_program(const std::string& program, const std::string& arguments) {
  std::wstring line = wide_of(program + " " + arguments);
  std::wstring application = L"Z:" + wide_of(program);
  for (wchar_t& c : application) {
    if (c == L'/') c = L'\\';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return false;
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  return true;
}

}  // namespace korven::test
