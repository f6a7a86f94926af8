#include "tests/support/win32/wine_drive.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/support/win32/host_program.h"

namespace korven::test {

namespace {

constexpr int kPolls = 1000;
constexpr DWORD kPollMs = 10;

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
  if (prefix == nullptr || *prefix == '\0' || !wine_host_path(u"C:\\")) return std::nullopt;
  return std::string(prefix) + "/dosdevices";
}

bool link_wine_drive(char16_t letter, std::u16string_view windows_folder) {
  std::optional<std::string> link = link_of(letter);
  std::optional<std::string> target = wine_host_path(windows_folder);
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
