/*
 * Enumerates the Windows volumes into a list of VolumeInfo sorted by GUID path. read_volume_facts
 * fills each entry. A failed query leaves its fields unset, and a path or open failure goes into
 * query_error. drop_text_that_is_not_utf16 then clears text that fails utf8_length and records the
 * first such problem when no error is set yet. A failure to start or to finish the enumeration
 * throws std::runtime_error.
 */
#include "windows/volume_inventory.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/le.h"
#include "common/utf.h"
#include "platform/device_io.h"
#include "platform/disk_ioctl.h"
#include "platform/volume_api.h"
#include "platform/win_error.h"
#include "windows/device_io_buffer.h"
#include "windows/windows_error.h"

namespace korven {
namespace {

namespace io = platform::disk_ioctl;

constexpr uint32_t kVolumeNameUnits = 1024;
constexpr uint32_t kFirstMountPathUnits = 256;
constexpr uint32_t kMaxMountPathUnits = 65536;
constexpr uint32_t kLabelUnits = 256;
constexpr uint32_t kFileSystemUnits = 128;
constexpr uint32_t kFirstExtentsSize = 1024;

// The NUL-separated strings of `list` up to the first empty one.
std::vector<std::u16string> split_multi_string(const std::vector<char16_t>& list) {
  std::vector<std::u16string> strings;
  size_t at = 0;
  // The list ends at the first empty string, that is at a double terminator, or at list.size()
  // when no terminator is left.
  while (at < list.size() && list[at] != u'\0') {
    size_t end = at;
    while (end < list.size() && list[end] != u'\0') ++end;
    strings.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(at),
                         list.begin() + static_cast<std::ptrdiff_t>(end));
    at = end + 1;
  }
  return strings;
}

std::vector<std::u16string> mount_paths(const std::u16string& guid_path) {
  uint32_t units = kFirstMountPathUnits;
  for (;;) {
    std::vector<char16_t> list(units, u'\0');
    uint32_t needed = 0;
    if (platform::get_volume_path_names_for_volume_name(guid_path, list.data(), units, &needed)) {
      return split_multi_string(list);
    }
    if (platform::last_error() != platform::kErrorMoreData) return {};
    // The reported need is used only when it is larger than the current size and within the cap.
    // Example: units 256 and needed 300 give 598, while needed 0 doubles units to 512. Past the
    // cap the volume gets no mount paths.
    units = (needed > units && needed <= kMaxMountPathUnits) ? needed * 2 - 2 : units * 2;
    if (units > kMaxMountPathUnits) return {};
  }
}

void read_volume_facts(VolumeInfo& volume) {
  volume.mount_paths = mount_paths(volume.guid_path);
  volume.drive_type = platform::get_drive_type(
      volume.mount_paths.empty() ? volume.guid_path : volume.mount_paths.front());
  std::array<char16_t, kLabelUnits> label{};
  std::array<char16_t, kFileSystemUnits> file_system{};
  // On failure the label and file system stay empty. Likewise the sizes, where total_free rather
  // than the caller's free bytes becomes free_bytes.
  if (platform::get_volume_information(volume.guid_path, label.data(), kLabelUnits,
                                       file_system.data(), kFileSystemUnits)) {
    volume.label = label.data();
    volume.file_system = file_system.data();
  }
  uint64_t caller_free = 0, total = 0, total_free = 0;
  if (platform::get_disk_free_space(volume.guid_path, &caller_free, &total, &total_free)) {
    volume.total_bytes = total;
    volume.free_bytes = total_free;
  }
  if (volume.guid_path.empty() || volume.guid_path.back() != u'\\') {
    volume.query_error = u"Invalid volume GUID path";
    return;
  }
  const std::u16string device = volume.guid_path.substr(0, volume.guid_path.size() - 1);
  platform::DeviceHandle handle = platform::open_device(
      device, 0, platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete,
      0);
  if (!handle.valid()) {
    volume.query_error = windows_error_text(platform::last_error());
    return;
  }
  const DeviceIoBuffer extents =
      device_io_control_buffer(handle, io::kGetVolumeDiskExtents, kFirstExtentsSize);
  // The count is believed only when that many extents fit in the returned bytes. It is widened to
  // 64 bits so the product cannot wrap. A disk number is kept only for a single-extent volume.
  if (!extents.empty() && extents.returned >= io::kSingleExtentSize) {
    const uint32_t count = get_u32(extents.data(), io::kExtentsCount);
    if (io::kExtentsFirst + uint64_t{count} * io::kExtentSize <= extents.returned) {
      volume.extent_count = count;
      if (count == 1) {
        volume.disk_number = get_u32(extents.data(), io::kExtentsFirst + io::kExtentDiskNumber);
      }
    }
  }
  std::array<uint8_t, io::kPartitionInfoSize> info{};
  uint32_t returned = 0;
  if (platform::device_io_control(handle, io::kGetPartitionInfoEx, nullptr, 0, info.data(),
                                  io::kPartitionInfoSize, &returned) &&
      returned >= io::kPartitionInfoSize) {
    const uint32_t number = get_u32(info.data(), io::kPiNumber);
    // A partition number of 0 is left unset.
    if (number != 0) volume.partition_number = number;
  }
}

}  // namespace

void drop_text_that_is_not_utf16(VolumeInfo& volume) {
  std::u16string problem;
  // drop returns true when it cleared the text, which lets erase_if remove bad mount paths, while
  // the label and file system are cleared in place.
  auto drop = [&problem](std::u16string& text, std::u16string_view message) {
    if (utf8_length(text)) return false;
    text.clear();
    if (problem.empty()) problem = message;
    return true;
  };
  drop(volume.label, u"Volume label is not valid UTF-16 text");
  drop(volume.file_system, u"Volume file system name is not valid UTF-16 text");
  std::erase_if(volume.mount_paths, [&drop](std::u16string& path) {
    return drop(path, u"Volume mount path is not valid UTF-16 text");
  });
  if (volume.query_error.empty()) volume.query_error = problem;
}

std::vector<VolumeInfo> list_volumes() {
  std::array<char16_t, kVolumeNameUnits> name{};
  platform::VolumeSearch search = platform::find_first_volume(name.data(), kVolumeNameUnits);
  if (!search.valid()) throw std::runtime_error("cannot enumerate Windows volumes");
  std::vector<VolumeInfo> volumes;
  for (;;) {
    VolumeInfo volume;
    volume.guid_path = name.data();
    read_volume_facts(volume);
    drop_text_that_is_not_utf16(volume);
    volumes.push_back(std::move(volume));
    // Clearing the name before each next call leaves the buffer holding only what that call
    // writes.
    name.fill(u'\0');
    if (!platform::find_next_volume(search, name.data(), kVolumeNameUnits)) {
      // Any other error means volumes were missed, so nothing is returned rather than a partial
      // list.
      if (platform::last_error() != platform::kErrorNoMoreFiles) {
        throw std::runtime_error("volume enumeration stopped early");
      }
      break;
    }
  }
  // Sorting by GUID path makes the order independent of the enumeration order.
  std::sort(volumes.begin(), volumes.end(),
            [](const VolumeInfo& a, const VolumeInfo& b) { return a.guid_path < b.guid_path; });
  return volumes;
}

}  // namespace korven
