/*
 * Makes fresh temporary folders for the Win32 tests, each named by process id and a counter, and
 * deletes them with all their contents on destruction. Also turns the build's path of the child
 * program into a Windows path for create_process.
 */
#include "tests/platform/win32/win32_fixture.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "tests/support/win32/remove_tree.h"

namespace korven::test {

Win32TempFolder::Win32TempFolder() {
  // Shared by every instance, so two folders made in one process get different names.
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1] = {};
  // n is the length without the null, and 0 means failure. The path ends in a backslash, so the
  // name is appended directly.
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0) throw std::runtime_error("no temporary folder");
  std::wstring folder(temp, n);
  folder += L"korven-platform-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_.assign(folder.begin(), folder.end());
}

Win32TempFolder::~Win32TempFolder() {
  remove_tree(std::wstring(path_.begin(), path_.end()));
}

std::u16string platform_child_path() {
  // The build names the program by its host path; Wine shows the host's root as drive Z:.
  std::u16string path = u"" KORVEN_PLATFORM_CHILD;
  // Example: "/build/child" becomes "Z:/build/child" here, then "Z:\build\child" after the slashes
  // are turned around.
  if (!path.empty() && path[0] == u'/') path = u"Z:" + path;
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

}  // namespace korven::test
