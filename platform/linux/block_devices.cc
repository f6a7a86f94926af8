#include "platform/linux/block_devices.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/linux/host_file.h"
#include "platform/linux/system_roots.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

constexpr uint64_t kSysfsSector = 512;  // sysfs sizes and starts count 512-byte units

std::optional<uint64_t> parse_u64(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The text of an attribute with surrounding white space removed; nullopt with `error` set to
// the Windows error of reading it.
std::optional<std::string> attribute_text(const std::string& path, uint32_t& error) {
  error = kErrorSuccess;
  std::optional<std::string> out = read_host_file(path, kAttributeLimit, error);
  if (!out) return std::nullopt;
  size_t begin = out->find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = out->find_last_not_of(" \t\r\n");
  return out->substr(begin, end - begin + 1);
}

// The number an attribute holds; nullopt with `error` set to the error of reading it, or to
// ERROR_INVALID_DATA when it holds no decimal number.
std::optional<uint64_t> read_number(const std::string& path, uint32_t& error) {
  auto text = attribute_text(path, error);
  if (!text) return std::nullopt;
  auto value = parse_u64(*text);
  if (!value) error = kErrorInvalidData;
  return value;
}

std::optional<uint64_t> read_u64(const std::string& path) {
  uint32_t error;
  return read_number(path, error);
}

// "8:1" into major and minor; false with `error` set as read_number sets it.
bool read_device_number(const std::string& path, uint32_t& major, uint32_t& minor,
                        uint32_t& error) {
  auto text = attribute_text(path, error);
  if (!text) return false;
  error = kErrorInvalidData;
  size_t colon = text->find(':');
  if (colon == std::string::npos) return false;
  auto ma = parse_u64(std::string_view(*text).substr(0, colon));
  auto mi = parse_u64(std::string_view(*text).substr(colon + 1));
  // A volume's name holds a device's major in two bytes and its minor in four (volume_table.h):
  // a number that does not fit is none, lest it name another device's volume.
  if (!ma || !mi || *ma > 0xFFFFu || *mi > 0xFFFFFFFFu) return false;
  major = static_cast<uint32_t>(*ma);
  minor = static_cast<uint32_t>(*mi);
  error = kErrorSuccess;
  return true;
}

// Names in a folder (following links), without "." and "..", sorted so the model does not
// depend on the order the folder lists them.
std::optional<std::vector<std::string>> list_folder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t sector_size(const std::string& path) {
  auto value = read_u64(path);
  if (!value || *value > 0xFFFFFFFFu) return 512;
  return static_cast<uint32_t>(*value);
}

// A byte count of an attribute in 512-byte units, into `bytes`; the error of reading it, or
// ERROR_INVALID_DATA when it holds no number or one too large for bytes.
uint32_t read_sysfs_bytes(const std::string& path, uint64_t& bytes) {
  uint32_t error = kErrorSuccess;
  auto units = read_number(path, error);
  if (units && *units > UINT64_MAX / kSysfsSector) error = kErrorInvalidData;
  bytes = error == kErrorSuccess ? *units * kSysfsSector : 0;
  return error;
}

// The device of the folder `folder` of <sys root>/block, a disk or a stacked device; nullopt
// for one of size 0, which holds no medium and is no disk. One whose length or number cannot be
// read is still one, with the error that stops its queries, as a disk whose queries fail still
// is on Windows; the other devices are not affected.
std::optional<BlockDevice> read_device(const std::string& name, const std::string& folder) {
  BlockDevice device;
  device.name = name;
  device.disk = name;
  uint64_t size = 0;
  const uint32_t size_error = read_sysfs_bytes(folder + "/size", size);
  if (size_error == kErrorSuccess && size == 0) return std::nullopt;
  device.size_bytes = size;
  uint32_t number_error = kErrorSuccess;
  device.numbered = read_device_number(folder + "/dev", device.major, device.minor, number_error);
  if (!device.numbered) device.major = device.minor = 0;
  device.attribute_error = size_error != kErrorSuccess ? size_error : number_error;
  device.removable = read_attribute(folder + "/removable").value_or("0") == "1";
  device.logical_sector = sector_size(folder + "/queue/logical_block_size");
  device.physical_sector = sector_size(folder + "/queue/physical_block_size");
  device.slaves = list_folder(folder + "/slaves").value_or(std::vector<std::string>());
  device.kind = device.slaves.empty() ? BlockDevice::Kind::disk : BlockDevice::Kind::stacked;
  return device;
}

// The partitions of `disk`: each sub-folder of its folder holding a "partition" attribute with
// a partition number. One whose length, start or number cannot be read is still one, with the
// error that stops its queries, as disks are kept.
std::vector<BlockDevice> read_partitions(const BlockDevice& disk, const std::string& folder) {
  std::vector<BlockDevice> partitions;
  for (const std::string& sub : list_folder(folder).value_or(std::vector<std::string>())) {
    const std::string part_folder = folder + "/" + sub;
    if (!stays_inside(sub, '!') || !is_folder(part_folder)) continue;
    auto number = read_u64(part_folder + "/partition");
    if (!number || *number == 0 || *number > 0xFFFFFFFFu) continue;
    BlockDevice part = disk;
    part.kind = BlockDevice::Kind::partition;
    part.name = sub;
    part.slaves.clear();
    part.partition_number = static_cast<uint32_t>(*number);
    const uint32_t start_error = read_sysfs_bytes(part_folder + "/start", part.start_bytes);
    const uint32_t length_error = read_sysfs_bytes(part_folder + "/size", part.size_bytes);
    uint32_t number_error = kErrorSuccess;
    part.numbered = read_device_number(part_folder + "/dev", part.major, part.minor, number_error);
    if (!part.numbered) part.major = part.minor = 0;
    part.attribute_error = length_error != kErrorSuccess  ? length_error
                           : start_error != kErrorSuccess ? start_error
                                                          : number_error;
    partitions.push_back(std::move(part));
  }
  return partitions;
}

// The disks' names in the order of their Windows disk numbers: by device number, then those
// without one, by name.
std::vector<std::string> disks_in_order(const std::vector<BlockDevice>& devices) {
  std::vector<const BlockDevice*> disks;
  for (const BlockDevice& device : devices) {
    if (device.kind == BlockDevice::Kind::disk) disks.push_back(&device);
  }
  std::sort(disks.begin(), disks.end(), [](const BlockDevice* a, const BlockDevice* b) {
    if (a->numbered != b->numbered) return a->numbered;
    if (!a->numbered) return a->name < b->name;
    return a->major != b->major ? a->major < b->major : a->minor < b->minor;
  });
  std::vector<std::string> names;
  for (const BlockDevice* disk : disks) names.push_back(disk->name);
  return names;
}

}  // namespace

std::optional<std::string> read_attribute(const std::string& path) {
  uint32_t error;
  return attribute_text(path, error);
}

std::string device_node(std::string_view name) {
  std::string node = dev_root() + "/";
  for (char c : name) node.push_back(c == '!' ? '/' : c);
  return node;
}

const BlockDevice* BlockDeviceTable::find(std::string_view name) const {
  for (const BlockDevice& device : devices) {
    if (device.name == name) return &device;
  }
  return nullptr;
}

const BlockDevice* BlockDeviceTable::find_device_number(uint32_t major, uint32_t minor) const {
  for (const BlockDevice& device : devices) {
    if (device.numbered && device.major == major && device.minor == minor) return &device;
  }
  return nullptr;
}

std::optional<uint32_t> BlockDeviceTable::disk_number(std::string_view disk_name) const {
  for (size_t i = 0; i < disks.size(); ++i) {
    if (disks[i] == disk_name) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

std::optional<BlockDeviceTable> read_block_devices() {
  const std::string block = sys_root() + "/block";
  auto names = list_folder(block);
  if (!names) {
    set_last_error_from_errno(errno);
    return std::nullopt;
  }
  BlockDeviceTable table;
  for (const std::string& name : *names) {
    // The name becomes the path of its node: one that would lead out of the device folder is
    // no device of this machine.
    if (!stays_inside(name, '!')) continue;
    const std::string folder = block + "/" + name;
    // Each device is a folder (the kernel links it in from the device tree); anything else here
    // (a file, a link to nothing or to itself) is no device, and so no disk with a fault.
    if (!is_folder(folder)) continue;
    std::optional<BlockDevice> device = read_device(name, folder);
    if (!device) continue;
    std::vector<BlockDevice> partitions;
    if (device->kind == BlockDevice::Kind::disk) {
      partitions = read_partitions(*device, folder);
      device->has_partitions = !partitions.empty();
    }
    table.devices.push_back(std::move(*device));
    for (BlockDevice& part : partitions) table.devices.push_back(std::move(part));
  }
  table.disks = disks_in_order(table.devices);
  return table;
}

}  // namespace korven::platform
