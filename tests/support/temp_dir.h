#ifndef KORVEN_TESTS_SUPPORT_TEMP_DIR_H_
#define KORVEN_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <string>

namespace korven::test {

// A fresh folder under the system temporary folder, removed with everything in it when the
// object goes. It also points KORVEN_HOST_ROOT at an empty host root inside it (no drive table),
// so the Windows name of a host path `/x/y` is `Z:\x\y`; the previous value is restored.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's host path, and the host path of `name` inside it.
  const std::string& host() const { return host_; }
  std::string host(const std::string& name) const { return host_ + "/" + name; }

  // The Windows path of the folder, and of `name` inside it (through drive Z:).
  std::u16string win() const;
  std::u16string win(const std::string& name) const;

  // The host root this folder set up (a folder inside it).
  std::string host_root() const { return host_ + "/host-root"; }

 private:
  std::string host_;
  std::string saved_host_root_;
  bool had_host_root_ = false;
};

// The Windows "Z:" name of an absolute host path.
std::u16string z_path(const std::string& host_path);

// Host-side helpers for checking what the code under test did.
void write_host_file(const std::string& host_path, const std::string& bytes);
std::string read_host_file(const std::string& host_path);
bool host_exists(const std::string& host_path);
uint64_t host_file_size(const std::string& host_path);
// Gives the host file `existing` the second name `link` (a hard link); throws when it cannot.
void make_hard_link(const std::string& existing, const std::string& link);
// Creates the host folder `host_path` (its parent must exist) with its name as written, as a
// program does behind "\\?\": "con", "sp " and "dot." are made as named. Throws when it cannot.
void make_host_folder(const std::string& host_path);
// Bytes the file occupies on disk (st_blocks * 512).
uint64_t host_allocated_bytes(const std::string& host_path);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_TEMP_DIR_H_
