#ifndef KORVEN_PLATFORM_LINUX_MOUNT_TABLE_H_
#define KORVEN_PLATFORM_LINUX_MOUNT_TABLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The mounts of this process, from <proc root>/self/mountinfo: where each volume's file system
// can be reached. Used inside platform/ only.
namespace korven::platform {

struct MountEntry {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string root;         // the folder of the file system mounted there, "/" for all of it
  std::string mount_point;  // host path
  std::string fs_type;
  std::string source;  // "/dev/sda1", or a name for file systems without a device
};

// The mounts in the order the kernel lists them (a later mount over the same point hides an
// earlier one). Octal escapes ("\040") are decoded. Lines that cannot be read are skipped.
// Nullopt with the last error set when the file cannot be read (see host_file.h).
std::optional<std::vector<MountEntry>> read_mount_table();

// The same from the bytes of a mountinfo file.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The mount whose mount point is the longest leading part of the absolute host path `path`
// (compared name by name), the latest one of equal length; nullptr when none.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, const std::string& path);

// True when `path` is `prefix` or lies below it, compared name by name.
bool host_path_within(const std::string& path, const std::string& prefix);

// Decodes the octal escapes ("\040" for a space) the kernel writes in mountinfo and swaps.
std::string unescape_octal(const std::string& text);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_MOUNT_TABLE_H_
