#include "tests/support/win32/wine_drive.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace korven::test {

namespace {

constexpr int kPolls = 1000;
constexpr DWORD kPollMs = 10;

// Wine's own export that maps a Windows path to its host path; absent outside Wine.
std::optional<std::string> host_path_of(std::u16string_view windows_path) {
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

std::wstring wide_of(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Starts a host program with its arguments, each quoted. Wine gives no handle for a host
// program, so the caller watches for the effect instead.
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

bool drive_present(char16_t letter) {
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  return GetDriveTypeW(root) > DRIVE_NO_ROOT_DIR;
}

bool wait_for_drive(char16_t letter, bool present) {
  for (int i = 0; i < kPolls; ++i) {
    if (drive_present(letter) == present) return true;
    Sleep(kPollMs);
  }
  return false;
}

std::optional<std::string> link_of(char16_t letter) {
  std::optional<std::string> folder = wine_dosdevices();
  if (!folder) return std::nullopt;
  const char lower = static_cast<char>(letter | 0x20);
  if (lower < 'a' || lower > 'z') return std::nullopt;
  return *folder + "/" + lower + ":";
}

}  // namespace

std::optional<std::string> wine_dosdevices() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr || *prefix == '\0' || !host_path_of(u"C:\\")) return std::nullopt;
  return std::string(prefix) + "/dosdevices";
}

bool link_wine_drive(char16_t letter, std::u16string_view windows_folder) {
  std::optional<std::string> link = link_of(letter);
  std::optional<std::string> target = host_path_of(windows_folder);
  if (!link || !target) return false;
  if (!start_host_program("/bin/ln", "-sfn \"" + *target + "\" \"" + *link + "\"")) return false;
  return wait_for_drive(static_cast<char16_t>(letter & ~0x20), true);
}

bool unlink_wine_drive(char16_t letter) {
  std::optional<std::string> link = link_of(letter);
  if (!link) return false;
  if (!start_host_program("/bin/rm", "-f \"" + *link + "\"")) return false;
  return wait_for_drive(static_cast<char16_t>(letter & ~0x20), false);
}

}  // namespace korven::test
