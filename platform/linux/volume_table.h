#ifndef KORVEN_PLATFORM_LINUX_VOLUME_TABLE_H_
#define KORVEN_PLATFORM_LINUX_VOLUME_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guid.h"
#include "platform/linux/block_devices.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/partition_table.h"

// The volumes of the machine as the stand-in presents them. Used inside platform/ only.
//
// A volume is every partition of a disk, every disk the kernel shows no partitions on (its
// whole length is the volume, as a file system written over a whole disk is), and every stacked
// device. Its GUID path is "\\?\Volume{GUID}\". The GUID of a partition on a GPT disk is the
// partition's own GPT partition GUID, so a volume keeps its name wherever its disk is attached;
// when the disk node cannot be read (a caller without the rights), the GUID comes from the
// device manager's database (<run root>/udev/data/b<major>:<minor>, ID_PART_ENTRY_UUID of a
// GPT entry), so the name does not depend on who asks.
// Every other volume (MBR partitions, whole disks, stacked devices, or a partition whose GPT
// GUID neither the disk nor the database tells) gets a GUID made from its device number: Data1
// 0x6B6F7276, Data2 and Data3 0, Data4 two zero bytes, the major as two and the minor as four
// big-endian bytes. A device whose number cannot be read gets one made from its kernel name:
// Data2 1 (where every numbered device has 0) and the 64-bit FNV-1a hash of the name in Data4,
// so each such device has a name of its own that no other device's fault changes.
// A device whose length or number cannot be read (BlockDevice::attribute_error) is still a
// volume, which cannot be opened.
namespace korven::platform {

struct Volume {
  Guid guid;
  std::u16string guid_path;  // with its trailing backslash
  BlockDevice device;
};

struct VolumeExtent {
  uint32_t disk_number = 0;
  int64_t offset = 0;
  int64_t length = 0;
};

struct VolumeTable {
  BlockDeviceTable devices;
  std::vector<Volume> volumes;  // in the order sysfs lists the devices
  // The partition table of each disk that has partitions, as read for the volumes' names;
  // nullopt for one that could not be read.
  std::map<std::string, std::optional<PartitionTable>> disk_tables;
  // Each GUID path without its backslash, case folded, with the index of its volume; kNone for
  // a name two volumes share.
  static constexpr size_t kNone = SIZE_MAX;
  std::map<std::u16string, size_t> by_name;

  // The volume named by a GUID path, with or without its trailing backslash, letters compared
  // ignoring case. nullptr with ERROR_FILE_NOT_FOUND when no volume has that GUID, or when two
  // volumes share it (a cloned disk): such a name is not opened on a guess.
  const Volume* find_guid_path(std::u16string_view path) const;
  const Volume* find_device(std::string_view name) const;
};

// Reads the devices and the GPT of every disk that has partitions. Nullopt with the last error
// set when sysfs cannot be read.
std::optional<VolumeTable> read_volumes();

// The volume table of the call: the one the thread's host view holds (platform/host_view.h),
// read at the call's first need of it, else read_volumes() now. nullptr with the last error set
// when it cannot be read.
std::shared_ptr<const VolumeTable> read_volume_table();

// The block devices of the call: those of the volume table the thread's host view holds (read
// at the call's first need of it), else read_block_devices() now. nullptr with the last error
// set when sysfs cannot be read.
std::shared_ptr<const BlockDeviceTable> read_device_table();

// The mounts of the machine, each matched once with the device its file system lies on.
struct VolumeMounts {
  std::vector<MountEntry> mounts;
  std::vector<std::string> devices;  // the kernel name of each mount's device, "" for none
};

// The mount table matched against the devices of `table`.
VolumeMounts match_mounts(const VolumeTable& table, std::vector<MountEntry> mounts);

// The mounts of the call, matched against the call's volume table `table` (read_volume_table):
// those the thread's host view holds, read at the call's first need of them, else read now.
// nullptr with the last error set when the mount table cannot be read.
std::shared_ptr<const VolumeMounts> read_volume_mounts(const VolumeTable& table);

// Reads a disk's partition table through its device node (read-only, not shared out of the
// way of anyone). Nullopt with the last error set when the node cannot be opened or read, or
// with the disk's attribute_error when its length is unknown.
std::optional<PartitionTable> read_disk_table(const BlockDevice& disk);

// The partition table of a disk with partitions as the call's volume table holds it (read
// for the volumes' names), else read_disk_table() now.
std::optional<PartitionTable> held_disk_table(const BlockDevice& disk);

// The disk ranges a volume occupies: one for a partition or a whole disk, those of every slave
// for a stacked device. Nullopt with ERROR_NOT_FOUND when a slave cannot be traced to a disk.
std::optional<std::vector<VolumeExtent>> volume_extents(const BlockDeviceTable& devices,
                                                        const BlockDevice& device);

// The volume whose file system holds the host path, by the mount that covers it (links in the
// path resolved when it exists). nullptr with ERROR_NOT_FOUND (1168) when the covering file
// system lies on no volume.
const Volume* volume_holding(const VolumeTable& table, const VolumeMounts& mounts,
                             const std::string& host_path);
// The same with the call's mounts (nullptr with their error when they cannot be read).
const Volume* volume_holding(const VolumeTable& table, const std::string& host_path);

// The volume mounted exactly at the host folder `host_folder` (links resolved). nullptr with
// ERROR_INVALID_PARAMETER (87) when nothing is mounted there, ERROR_NOT_FOUND (1168) when what
// is mounted there lies on no volume.
const Volume* volume_mounted_at(const VolumeTable& table, const VolumeMounts& mounts,
                                const std::string& host_folder);

// The mounts of the volume's whole file system (root "/"), in mount-table order.
std::vector<const MountEntry*> volume_mounts(const Volume& volume, const VolumeMounts& mounts);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_VOLUME_TABLE_H_
