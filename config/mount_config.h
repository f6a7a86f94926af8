#ifndef KORVEN_CONFIG_MOUNT_CONFIG_H_
#define KORVEN_CONFIG_MOUNT_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

// One pool to mount, as a mount config file names it. It never holds a password or a key.
// A plain value: copied and compared field by field.
struct MountConfig {
  // The drive letter, 'A'..'Z' after a read; 0 until set.
  char16_t drive = 0;
  std::u16string name = u"Korven";
  // Member image paths in file order. After a read: 1 to 16, each absolute, lexically normal,
  // with '\' separators only, no two equal ignoring case.
  std::vector<std::u16string> members;
  bool require_encrypted = true;

  friend bool operator==(const MountConfig&, const MountConfig&) = default;
};

// The largest mount config file, in bytes; a file of exactly this size is accepted.
inline constexpr uint64_t kMountConfigMaxBytes = 1048576;

// Reads and checks the mount config file at `config_path`, strictly. Relative member paths are
// taken relative to config_folder(config_path). A path whose names Windows' rules refuse as
// given (valid_windows_path_names: "C:\p\x.json.", "//?/C:/p/x.json", "\\?\C:\p\.\x.json")
// cannot be opened.
// Throws std::invalid_argument for an empty path and for a "name" that breaks the pool name
// rules (with their message); std::runtime_error for a file that cannot be read whole or is not
// a valid config ("invalid Korven mount config at byte <n>: <rule>" for syntax and schema);
// std::system_error when the path cannot be made absolute. Nothing is returned on failure.
MountConfig read_mount_config(std::u16string_view config_path);

// Returns the folder holding the config file: the parent of its absolute, lexically normal path,
// in plain form when that path is a "\\?\" drive or share path ("\\?\C:\p\pool.json" gives
// "C:\p"). Members are never device namespace paths, so one taken relative to the folder reads
// as it would beside a config named in plain form, and can be saved back. A folder whose names
// only the verbatim form keeps ("\\?\C:\p.\pool.json": "C:\p." is "C:\p" to the system) stays
// in that form, as the plain one would name another folder: its members open, but a save that
// names them is refused as it refuses every device namespace member.
std::u16string config_folder(std::u16string_view config_path);

}  // namespace korven

#endif  // KORVEN_CONFIG_MOUNT_CONFIG_H_
