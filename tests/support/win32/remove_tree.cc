#include "tests/support/win32/remove_tree.h"

#include <windows.h>

namespace korven::test {

void remove_tree(const std::wstring& folder) {
  const std::wstring long_folder = L"\\\\?\\" + folder;
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW((long_folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const DWORD attributes = entry.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesW((L"\\\\?\\" + path).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((L"\\\\?\\" + path).c_str());
      } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryW((L"\\\\?\\" + path).c_str());
      } else {
        remove_tree(path);
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(long_folder.c_str());
}

}  // namespace korven::test
