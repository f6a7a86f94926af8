#include "windows/disk_inventory.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "common/le.h"
#include "common/utf.h"
#include "platform/device_io.h"
#include "platform/disk_ioctl.h"
#include "platform/volume_api.h"
#include "platform/win_error.h"
#include "windows/device_io_buffer.h"
#include "windows/guid.h"
#include "windows/windows_error.h"

namespace korven {
namespace {

namespace io = platform::disk_ioctl;

constexpr uint32_t kFirstNameUnits = 65536;
constexpr uint32_t kLastNameUnits = 1048576;
constexpr uint32_t kFirstLayoutSize = 16384;

std::vector<char16_t> query_device_names() {
  for (uint32_t units = kFirstNameUnits;; units *= 2) {
    std::vector<char16_t> names(units, u'\0');
    const uint32_t stored = platform::query_dos_device_names(names.data(), units);
    if (stored != 0) return names;
    if (platform::last_error() != platform::kErrorInsufficientBuffer || units >= kLastNameUnits) {
      throw std::runtime_error("cannot enumerate physical disks");
    }
  }
}

platform::DeviceHandle open_disk(uint32_t number) {
  const std::u16string path = u"\\\\.\\PhysicalDrive" + utf8_to_utf16(std::to_string(number));
  const uint32_t share =
      platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete;
  platform::DeviceHandle disk = platform::open_device(path, platform::kGenericRead, share, 0);
  if (!disk.valid()) disk = platform::open_device(path, 0, share, 0);
  return disk;
}

std::optional<uint64_t> disk_length(platform::DeviceHandle& disk) {
  std::array<uint8_t, io::kLengthInfoSize> length{};
  uint32_t returned = 0;
  if (platform::device_io_control(disk, io::kGetLengthInfo, nullptr, 0, length.data(),
                                  io::kLengthInfoSize, &returned) &&
      returned >= io::kLengthInfoSize) {
    const auto value = static_cast<int64_t>(get_u64(length.data(), 0));
    if (value >= 0) return static_cast<uint64_t>(value);
  }
  std::array<uint8_t, io::kGeometryExSize> geometry{};
  if (platform::device_io_control(disk, io::kGetDriveGeometryEx, nullptr, 0, geometry.data(),
                                  io::kGeometryExSize, &returned) &&
      returned >= io::kGeometryAnswerSize) {
    const auto value = static_cast<int64_t>(get_u64(geometry.data(), io::kGeometryDiskSize));
    if (value >= 0) return static_cast<uint64_t>(value);
  }
  return std::nullopt;
}

std::u16string hex_byte(uint8_t value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  return std::u16string{u'0', u'x', kDigits[value >> 4], kDigits[value & 0xF]};
}

PartitionInfo partition_from(const uint8_t* entry) {
  PartitionInfo partition;
  partition.number = get_u32(entry, io::kPiNumber);
  partition.offset_bytes = static_cast<int64_t>(get_u64(entry, io::kPiStartingOffset));
  partition.length_bytes = static_cast<int64_t>(get_u64(entry, io::kPiLength));
  partition.style = get_u32(entry, io::kPiStyle);
  if (partition.style == io::kStyleMbr) {
    partition.type = hex_byte(get_u8(entry, io::kPiMbrType));
  } else if (partition.style == io::kStyleGpt) {
    const Guid id = guid_from_bytes(entry + io::kPiGptId);
    if (!id.is_zero()) partition.partition_guid = format_guid_braced(id);
    partition.type = format_guid_braced(guid_from_bytes(entry + io::kPiGptType));
    for (size_t i = 0; i < io::kGptNameUnits; ++i) {
      const char16_t unit = get_u16(entry, io::kPiGptName + 2 * i);
      if (unit == u'\0') break;
      partition.name.push_back(unit);
    }
  }
  return partition;
}

}  // namespace

std::vector<uint32_t> physical_drive_numbers(std::u16string_view names) {
  constexpr std::u16string_view kPrefix = u"PhysicalDrive";
  std::vector<uint32_t> numbers;
  while (!names.empty()) {
    const size_t end = std::min(names.find(u'\0'), names.size());
    const std::u16string_view name = names.substr(0, end);
    if (name.empty()) break;
    names.remove_prefix(std::min(end + 1, names.size()));
    if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) continue;
    uint64_t value = 0;
    bool valid = true;
    for (char16_t c : name.substr(kPrefix.size())) {
      if (c < u'0' || c > u'9') {
        valid = false;
        break;
      }
      value = value * 10 + static_cast<uint64_t>(c - u'0');
      if (value > 0xFFFFFFFFu) {
        valid = false;
        break;
      }
    }
    if (valid) numbers.push_back(static_cast<uint32_t>(value));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

void read_disk_layout(DiskInfo& disk, const uint8_t* layout, uint32_t returned) {
  if (returned < io::kLayoutHeaderSize ||
      io::kLayoutHeaderSize + uint64_t{get_u32(layout, io::kLayoutCount)} * io::kPartitionInfoSize >
          returned) {
    disk.query_error = u"Truncated partition layout";
    return;
  }
  const uint32_t count = get_u32(layout, io::kLayoutCount);
  disk.partition_style = get_u32(layout, io::kLayoutStyle);
  if (disk.partition_style == io::kStyleMbr) {
    const uint32_t signature = get_u32(layout, io::kLayoutMbrSignature);
    if (signature != 0) disk.mbr_signature = signature;
  } else if (disk.partition_style == io::kStyleGpt) {
    const Guid id = guid_from_bytes(layout + io::kLayoutGptDiskId);
    if (!id.is_zero()) disk.disk_guid = format_guid_braced(id);
  }
  for (uint32_t i = 0; i < count; ++i) {
    PartitionInfo partition =
        partition_from(layout + io::kLayoutEntries + size_t{i} * io::kPartitionInfoSize);
    if (partition.number == 0 || partition.length_bytes <= 0 || partition.offset_bytes < 0) {
      continue;
    }
    // A name is shown as text: one that is not valid UTF-16 (a pair cut by the 36-unit field
    // does it) cannot be, so the disk reports it as its failure, as a layout it cannot read.
    if (!utf8_length(partition.name)) {
      disk.partitions.clear();
      disk.query_error = u"Partition " + utf8_to_utf16(std::to_string(partition.number)) +
                         u" has a name that is not valid UTF-16 text";
      return;
    }
    disk.partitions.push_back(std::move(partition));
  }
}

std::vector<DiskInfo> list_disks() {
  const std::vector<char16_t> names = query_device_names();
  std::vector<DiskInfo> disks;
  for (uint32_t number : physical_drive_numbers(std::u16string_view(names.data(), names.size()))) {
    DiskInfo disk;
    disk.number = number;
    platform::DeviceHandle handle = open_disk(number);
    if (!handle.valid()) {
      disk.query_error = windows_error_text(platform::last_error());
      disks.push_back(std::move(disk));
      continue;
    }
    disk.total_bytes = disk_length(handle);
    const DeviceIoBuffer layout =
        device_io_control_buffer(handle, io::kGetDriveLayoutEx, kFirstLayoutSize);
    if (layout.empty()) {
      disk.query_error = windows_error_text(platform::last_error());
    } else {
      read_disk_layout(disk, layout.data(), layout.returned);
    }
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace korven
