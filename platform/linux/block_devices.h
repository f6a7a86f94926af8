#ifndef KORVEN_PLATFORM_LINUX_BLOCK_DEVICES_H_
#define KORVEN_PLATFORM_LINUX_BLOCK_DEVICES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The kernel's block devices as sysfs shows them under <sys root>/block: the model behind the
// stand-ins for physical drives and volumes. Used inside platform/ only.
namespace korven::platform {

struct BlockDevice {
  // A disk is a device of its own (it has no slaves): a physical drive. A partition lies on a
  // disk. A stacked device (device mapper, software RAID) is built from other devices, its
  // slaves.
  enum class Kind { disk, partition, stacked };

  Kind kind = Kind::disk;
  std::string name;  // kernel name, "sda1"
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t size_bytes = 0;        // the kernel's length
  std::string disk;               // a partition's disk; a disk or stacked device's own name
  uint32_t partition_number = 0;  // partitions only, as the kernel numbers them
  uint64_t start_bytes = 0;       // partitions only, the kernel's starting offset
  bool removable = false;
  uint32_t logical_sector = 512;
  uint32_t physical_sector = 512;
  std::vector<std::string> slaves;  // stacked devices only
  bool has_partitions = false;      // disks only
  // Whether major and minor were read; when not, both are 0 and no lookup by device number
  // finds the device.
  bool numbered = true;
  // The Windows error that kept the device's own length or number from being read: its size or
  // dev attribute missing, unreadable, not a regular file (ERROR_INVALID_FUNCTION, 1) or not a
  // number (ERROR_INVALID_DATA, 13; a major above 65535 counts as none, as its volume's name
  // could not hold it); 0 when both were read. Such a device is still listed, as
  // Windows lists a disk whose queries fail, and every open of it fails with this error.
  uint32_t attribute_error = 0;
};

struct BlockDeviceTable {
  std::vector<BlockDevice> devices;
  // The disks in the order of their Windows disk numbers: by device number (major, then
  // minor), then those whose number could not be read, by name. Disk N is disks[N].
  std::vector<std::string> disks;

  const BlockDevice* find(std::string_view name) const;
  // Only devices whose number was read.
  const BlockDevice* find_device_number(uint32_t major, uint32_t minor) const;
  std::optional<uint32_t> disk_number(std::string_view disk_name) const;
};

// Reads <sys root>/block: every folder there (links followed) of non-zero size is a disk (no
// slaves) or a stacked device, and every sub-folder of a disk holding a "partition" file with a
// partition number is one of its partitions. Sector sizes come from the disk's queue folder (512
// when missing). A device whose size or device number (a partition's also its start) cannot be
// read is kept with its attribute_error, so one device's fault leaves the others as they are.
// Entries whose names, '!' read as '/', would lead out of the device folder (an empty, "." or
// ".." part) are left out. Nullopt with the last error set when the folder cannot be listed.
std::optional<BlockDeviceTable> read_block_devices();

// The host path of a device's node: <dev root>/<name>, with '!' in the kernel name read as '/'.
std::string device_node(std::string_view name);

// The text of a small attribute file with surrounding white space removed; nullopt when it
// cannot be read, is not a regular file or is larger than an attribute can be (host_file.h).
std::optional<std::string> read_attribute(const std::string& path);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_BLOCK_DEVICES_H_
