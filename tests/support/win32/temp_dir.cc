// The temporary folder of the Windows build: the host path is the Windows path itself (in
// UTF-8), and the platform has no drive table to set up.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/utf.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win32/remove_tree.h"

namespace korven::test {

namespace {

std::filesystem::path fs_path(const std::string& host_path) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(host_path.c_str()));
}

void set_host_root(const char* value) {
  _putenv_s("KORVEN_HOST_ROOT", value);
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; host_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot create a temporary folder");
    std::filesystem::path candidate =
        base / ("korven-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter++) + "-" + std::to_string(GetTickCount64()));
    if (std::filesystem::create_directory(candidate)) {
      auto text = candidate.u8string();
      host_.assign(text.begin(), text.end());
    }
  }
  std::filesystem::create_directory(fs_path(host_root()));
  if (const char* old = std::getenv("KORVEN_HOST_ROOT")) {
    had_host_root_ = true;
    saved_host_root_ = old;
  }
  set_host_root(host_root().c_str());
}

TempDir::~TempDir() {
  set_host_root(had_host_root_ ? saved_host_root_.c_str() : "");
  const std::u16string folder = z_path(host_);
  remove_tree(std::wstring(folder.begin(), folder.end()));
}

std::u16string z_path(const std::string& host_path) {
  std::u16string out = utf8_to_utf16(host_path);
  for (char16_t& unit : out) {
    if (unit == u'/') unit = u'\\';
  }
  return out;
}

bool host_exists(const std::string& host_path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(fs_path(host_path), ec));
}

void make_hard_link(const std::string& existing, const std::string& link) {
  std::u16string from = z_path(existing), to = z_path(link);
  if (!CreateHardLinkW(reinterpret_cast<const wchar_t*>(to.c_str()),
                       reinterpret_cast<const wchar_t*>(from.c_str()), nullptr)) {
    throw std::runtime_error("cannot link " + link);
  }
}

void make_host_folder(const std::string& host_path) {
  const std::u16string path = u"\\\\?\\" + z_path(host_path);
  if (!CreateDirectoryW(reinterpret_cast<const wchar_t*>(path.c_str()), nullptr)) {
    throw std::runtime_error("cannot create " + host_path);
  }
}

uint64_t host_allocated_bytes(const std::string& host_path) {
  // The allocation size counts only the clusters a sparse file really uses (under Wine, the
  // host file's blocks). Opened for its attributes only, so an image held without sharing can
  // still be asked.
  std::u16string path = z_path(host_path);
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + host_path);
  FILE_STANDARD_INFO info{};
  BOOL ok = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
  CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot size " + host_path);
  return static_cast<uint64_t>(info.AllocationSize.QuadPart);
}

}  // namespace korven::test
