// The helpers of temp_dir.h that read the same on every host: host paths are UTF-8, and their
// Windows names come from z_path.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace korven::test {

namespace {

std::filesystem::path fs_path(const std::string& host_path) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(host_path.c_str()));
}

}  // namespace

std::u16string TempDir::win() const {
  return z_path(host_);
}
std::u16string TempDir::win(const std::string& name) const {
  return z_path(host(name));
}

void write_host_file(const std::string& host_path, const std::string& bytes) {
  std::ofstream out(fs_path(host_path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + host_path);
}

std::string read_host_file(const std::string& host_path) {
  std::ifstream in(fs_path(host_path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + host_path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

uint64_t host_file_size(const std::string& host_path) {
  return std::filesystem::file_size(fs_path(host_path));
}

}  // namespace korven::test
