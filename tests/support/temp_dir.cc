#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace korven::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korven-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  host_ = pattern;
  std::filesystem::create_directory(host_root());
  // The stand-in refuses a host root that others may write, whatever the umask would make.
  if (::chmod(host_root().c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
  if (const char* old = std::getenv("KORVEN_HOST_ROOT")) {
    had_host_root_ = true;
    saved_host_root_ = old;
  }
  setenv("KORVEN_HOST_ROOT", host_root().c_str(), 1);
}

TempDir::~TempDir() {
  if (had_host_root_) {
    setenv("KORVEN_HOST_ROOT", saved_host_root_.c_str(), 1);
  } else {
    unsetenv("KORVEN_HOST_ROOT");
  }
  std::error_code ec;
  std::filesystem::remove_all(host_, ec);
}

std::u16string z_path(const std::string& host_path) {
  std::u16string out = u"Z:";
  for (char c : host_path) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

bool host_exists(const std::string& host_path) {
  struct stat st;
  return lstat(host_path.c_str(), &st) == 0;
}

void make_hard_link(const std::string& existing, const std::string& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
}

void make_host_folder(const std::string& host_path) {
  if (::mkdir(host_path.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + host_path);
}

uint64_t host_allocated_bytes(const std::string& host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + host_path);
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

}  // namespace korven::test
