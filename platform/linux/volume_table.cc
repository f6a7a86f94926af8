#include "platform/linux/volume_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/disk_ioctl.h"
#include "platform/linux/host_file.h"
#include "platform/linux/host_view_state.h"
#include "platform/linux/system_roots.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven::platform {
namespace {

constexpr int kMaxStackDepth = 16;

Guid device_guid(const BlockDevice& device) {
  Guid guid;
  guid.data1 = 0x6B6F7276;
  if (!device.numbered) {
    // Named by its kernel name (unique among the devices), so that no other device's fault
    // changes its name nor its fault another's: Data2 1, which no numbered device has, and the
    // name's 64-bit FNV-1a hash.
    guid.data2 = 1;
    uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : device.name) {
      hash ^= static_cast<uint8_t>(c);
      hash *= 0x100000001B3u;
    }
    for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(hash >> (56 - 8 * i));
    return guid;
  }
  guid.data4[2] = static_cast<uint8_t>(device.major >> 8);
  guid.data4[3] = static_cast<uint8_t>(device.major);
  for (int i = 0; i < 4; ++i)
    guid.data4[4 + i] = static_cast<uint8_t>(device.minor >> (24 - 8 * i));
  return guid;
}

// A GUID written as "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in hex digits of either case.
std::optional<Guid> parse_guid_text(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  uint8_t bytes[16];
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    int value = 0;
    for (int half = 0; half < 2; ++half, ++at) {
      const char c = text[at];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
  Guid guid;
  guid.data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

// The GPT partition GUID the device manager recorded for a partition in its database
// (<run root>/udev/data/b<major>:<minor>), which anyone may read: so a volume keeps its name
// when the disk node is closed to the caller. Nullopt when there is no such record, or it is
// not of a GPT entry.
std::optional<Guid> recorded_partition_guid(const BlockDevice& device) {
  auto text = read_attribute(run_root() + "/udev/data/b" + std::to_string(device.major) + ":" +
                             std::to_string(device.minor));
  if (!text) return std::nullopt;
  bool gpt = false;
  std::optional<Guid> guid;
  size_t begin = 0;
  while (begin < text->size()) {
    size_t end = text->find('\n', begin);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + begin, end - begin);
    if (line == "E:ID_PART_ENTRY_SCHEME=gpt") gpt = true;
    constexpr std::string_view kUuid = "E:ID_PART_ENTRY_UUID=";
    if (line.starts_with(kUuid)) guid = parse_guid_text(line.substr(kUuid.size()));
    begin = end + 1;
  }
  if (!gpt || !guid || guid->is_zero()) return std::nullopt;
  return guid;
}

std::u16string guid_path_of(const Guid& guid) {
  return u"\\\\?\\Volume" + guid_text(guid, true) + u"\\";
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The device a mount's file system lies on: by device number, else (file systems that report
// a device number of their own) by the device node named as its source, `dev` being the real
// path of the device folder.
const BlockDevice* device_of_mount(const MountEntry& mount, const BlockDeviceTable& devices,
                                   const std::optional<std::string>& dev) {
  if (const BlockDevice* device = devices.find_device_number(mount.major, mount.minor)) {
    return device;
  }
  constexpr std::string_view kDev = "/dev/";
  if (!mount.source.starts_with(kDev)) return nullptr;
  std::string name = mount.source.substr(kDev.size());
  if (const BlockDevice* device = devices.find(name)) return device;
  if (!dev) return nullptr;
  auto resolved = real_path(*dev + "/" + name);
  if (!resolved || !resolved->starts_with(*dev + "/")) return nullptr;
  return devices.find(resolved->substr(dev->size() + 1));
}

// The volume of the mount `index` of `mounts`; nullptr with ERROR_NOT_FOUND when it lies on
// none.
const Volume* volume_of_mount(const VolumeTable& table, const VolumeMounts& mounts, size_t index) {
  const std::string& device = mounts.devices[index];
  const Volume* volume = device.empty() ? nullptr : table.find_device(device);
  if (volume == nullptr) set_last_error(kErrorNotFound);
  return volume;
}

// A volume name as find_guid_path compares it: each unit case folded.
std::u16string folded_name(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = fold_case(unit);
  return folded;
}

bool trace_extents(const BlockDeviceTable& devices, const BlockDevice& device, int depth,
                   std::vector<VolumeExtent>& out) {
  if (depth > kMaxStackDepth || device.attribute_error != kErrorSuccess) return false;
  switch (device.kind) {
    case BlockDevice::Kind::disk:
    case BlockDevice::Kind::partition: {
      auto number = devices.disk_number(device.disk);
      if (!number) return false;
      VolumeExtent extent;
      extent.disk_number = *number;
      extent.offset = static_cast<int64_t>(device.start_bytes);
      extent.length = static_cast<int64_t>(device.size_bytes);
      out.push_back(extent);
      return true;
    }
    case BlockDevice::Kind::stacked:
      for (const std::string& slave : device.slaves) {
        const BlockDevice* below = devices.find(slave);
        if (below == nullptr || !trace_extents(devices, *below, depth + 1, out)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

const Volume* VolumeTable::find_guid_path(std::u16string_view path) const {
  if (path.ends_with(u'\\')) path.remove_suffix(1);
  auto found = by_name.find(folded_name(path));
  if (found == by_name.end() || found->second == kNone) {
    set_last_error(kErrorFileNotFound);
    return nullptr;
  }
  return &volumes[found->second];
}

const Volume* VolumeTable::find_device(std::string_view name) const {
  for (const Volume& volume : volumes) {
    if (volume.device.name == name) return &volume;
  }
  return nullptr;
}

std::optional<PartitionTable> read_disk_table(const BlockDevice& disk) {
  // Without its length the disk's table cannot be told from what lies past its end.
  if (disk.attribute_error != kErrorSuccess) {
    set_last_error(disk.attribute_error);
    return std::nullopt;
  }
  const UniqueFd fd(open_device_node(device_node(disk.name), O_RDONLY));
  if (!fd.valid()) return std::nullopt;
  return read_partition_table(fd.get(), disk.size_bytes, disk.logical_sector);
}

std::optional<PartitionTable> held_disk_table(const BlockDevice& disk) {
  if (host_view() != nullptr) {
    std::shared_ptr<const VolumeTable> table = read_volume_table();
    if (table) {
      auto held = table->disk_tables.find(disk.name);
      // One that could not be read is read again, for the error that stopped it.
      if (held != table->disk_tables.end() && held->second) return held->second;
    }
  }
  return read_disk_table(disk);
}

std::shared_ptr<const VolumeTable> read_volume_table() {
  HostView* view = host_view();
  if (view != nullptr && view->volumes) return view->volumes;
  std::optional<VolumeTable> read = read_volumes();
  if (!read) return nullptr;
  auto table = std::make_shared<const VolumeTable>(std::move(*read));
  if (view != nullptr) view->volumes = table;
  return table;
}

std::shared_ptr<const BlockDeviceTable> read_device_table() {
  if (host_view() != nullptr) {
    std::shared_ptr<const VolumeTable> table = read_volume_table();
    if (!table) return nullptr;
    return std::shared_ptr<const BlockDeviceTable>(table, &table->devices);
  }
  std::optional<BlockDeviceTable> devices = read_block_devices();
  if (!devices) return nullptr;
  return std::make_shared<const BlockDeviceTable>(std::move(*devices));
}

VolumeMounts match_mounts(const VolumeTable& table, std::vector<MountEntry> mounts) {
  VolumeMounts matched;
  const std::optional<std::string> dev = real_path(dev_root());
  for (const MountEntry& mount : mounts) {
    const BlockDevice* device = device_of_mount(mount, table.devices, dev);
    matched.devices.push_back(device != nullptr ? device->name : std::string());
  }
  matched.mounts = std::move(mounts);
  return matched;
}

std::shared_ptr<const VolumeMounts> read_volume_mounts(const VolumeTable& table) {
  HostView* view = host_view();
  if (view != nullptr && view->mounts) return view->mounts;
  std::optional<std::vector<MountEntry>> read = read_mount_table();
  if (!read) return nullptr;
  auto mounts = std::make_shared<const VolumeMounts>(match_mounts(table, std::move(*read)));
  if (view != nullptr) view->mounts = mounts;
  return mounts;
}

std::optional<VolumeTable> read_volumes() {
  auto devices = read_block_devices();
  if (!devices) return std::nullopt;
  VolumeTable table;
  table.devices = std::move(*devices);
  std::map<std::string, std::optional<PartitionTable>>& disk_tables = table.disk_tables;
  for (const BlockDevice& device : table.devices.devices) {
    if (device.kind == BlockDevice::Kind::disk && device.has_partitions) continue;
    Volume volume;
    volume.device = device;
    volume.guid = device_guid(device);
    if (device.kind == BlockDevice::Kind::partition) {
      auto [it, fresh] = disk_tables.try_emplace(device.disk);
      if (fresh) {
        if (const BlockDevice* disk = table.devices.find(device.disk)) {
          it->second = read_disk_table(*disk);
        }
      }
      const std::optional<PartitionTable>& parts = it->second;
      if (parts && parts->style == disk_ioctl::kStyleGpt) {
        const TableEntry* entry = parts->find_number(device.partition_number);
        if (entry != nullptr) {
          Guid id = guid_from_bytes(entry->id_guid.data());
          if (!id.is_zero()) volume.guid = id;
        }
      } else if (!parts && device.numbered) {
        // A partition without a number has no record of its own: 0:0 would be any such one's.
        if (auto recorded = recorded_partition_guid(device)) volume.guid = *recorded;
      }
    }
    volume.guid_path = guid_path_of(volume.guid);
    std::u16string_view name(volume.guid_path);
    name.remove_suffix(1);
    auto [entry, fresh] = table.by_name.try_emplace(folded_name(name), table.volumes.size());
    // A cloned disk's volumes share names: such a name is not opened on a guess.
    if (!fresh) entry->second = VolumeTable::kNone;
    table.volumes.push_back(std::move(volume));
  }
  return table;
}

std::optional<std::vector<VolumeExtent>> volume_extents(const BlockDeviceTable& devices,
                                                        const BlockDevice& device) {
  std::vector<VolumeExtent> extents;
  if (!trace_extents(devices, device, 0, extents)) {
    set_last_error(kErrorNotFound);
    return std::nullopt;
  }
  return extents;
}

const Volume* volume_holding(const VolumeTable& table, const VolumeMounts& mounts,
                             const std::string& host_path) {
  const std::string path = real_path(host_path).value_or(host_path);
  const MountEntry* mount = mount_holding(mounts.mounts, path);
  if (mount == nullptr) {
    set_last_error(kErrorNotFound);
    return nullptr;
  }
  return volume_of_mount(table, mounts, static_cast<size_t>(mount - mounts.mounts.data()));
}

const Volume* volume_holding(const VolumeTable& table, const std::string& host_path) {
  auto mounts = read_volume_mounts(table);
  if (!mounts) return nullptr;
  return volume_holding(table, *mounts, host_path);
}

const Volume* volume_mounted_at(const VolumeTable& table, const VolumeMounts& mounts,
                                const std::string& host_folder) {
  const std::string path = real_path(host_folder).value_or(host_folder);
  std::optional<size_t> found;
  for (size_t i = 0; i < mounts.mounts.size(); ++i) {
    const std::string& point = mounts.mounts[i].mount_point;
    if (host_path_within(path, point) && host_path_within(point, path)) found = i;
  }
  if (!found) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  return volume_of_mount(table, mounts, *found);
}

std::vector<const MountEntry*> volume_mounts(const Volume& volume, const VolumeMounts& mounts) {
  std::vector<const MountEntry*> found;
  for (size_t i = 0; i < mounts.mounts.size(); ++i) {
    if (mounts.mounts[i].root != "/" || mounts.devices[i] != volume.device.name) continue;
    found.push_back(&mounts.mounts[i]);
  }
  return found;
}

}  // namespace korven::platform
