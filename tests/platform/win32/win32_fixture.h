#ifndef KORVEN_TESTS_PLATFORM_WIN32_WIN32_FIXTURE_H_
#define KORVEN_TESTS_PLATFORM_WIN32_WIN32_FIXTURE_H_

#include <string>

// Fixtures of the Win32 platform tests.
namespace korven::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class Win32TempFolder {
 public:
  Win32TempFolder();
  ~Win32TempFolder();
  Win32TempFolder(const Win32TempFolder&) = delete;
  Win32TempFolder& operator=(const Win32TempFolder&) = delete;

  // The folder's Windows path, without a trailing backslash.
  const std::u16string& path() const { return path_; }
  // `name` inside the folder.
  std::u16string operator/(std::u16string_view name) const {
    return path_ + u"\\" + std::u16string(name);
  }

 private:
  std::u16string path_;
};

// The Windows path of the child program of these tests (platform_child.exe).
std::u16string platform_child_path();

}  // namespace korven::test

#endif  // KORVEN_TESTS_PLATFORM_WIN32_WIN32_FIXTURE_H_
