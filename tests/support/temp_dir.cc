#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korven::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korven-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  host_ = pattern;
  std::filesystem::create_directory(host_root());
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

std::u16string TempDir::win() const {
  return z_path(host_);
}
std::u16string TempDir::win(const std::string& name) const {
  return z_path(host(name));
}

void write_host_file(const std::string& host_path, const std::string& bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + host_path);
}

std::string read_host_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + host_path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool host_exists(const std::string& host_path) {
  struct stat st;
  return lstat(host_path.c_str(), &st) == 0;
}

uint64_t host_file_size(const std::string& host_path) {
  return std::filesystem::file_size(host_path);
}

uint64_t host_allocated_bytes(const std::string& host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + host_path);
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

}  // namespace korven::test
