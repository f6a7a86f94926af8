// Opening a raw member: every check, in the order that keeps a wrong or unsafe volume from
// being touched beyond its lock.

#include <array>
#include <optional>
#include <string>

#include "common/le.h"
#include "common/utf.h"
#include "engine/error.h"
#include "platform/device_io.h"
#include "platform/disk_ioctl.h"
#include "platform/virtual_memory.h"
#include "platform/win_error.h"
#include "windows/guid.h"
#include "windows/raw_volume.h"
#include "windows/raw_volume_checks.h"
#include "windows/raw_volume_state.h"
#include "windows/system_protection.h"
#include "windows/windows_error.h"

namespace korven {
namespace {

namespace io = platform::disk_ioctl;

constexpr std::u16string_view kVolumePrefix = u"\\\\?\\Volume{";
// 11 units of prefix, 36 of GUID and the closing '}' make the 48 units of a volume GUID path
// without its trailing backslash.
constexpr size_t kVolumePathLength = 48;

bool control(platform::DeviceHandle& handle, uint32_t code, const void* in, uint32_t in_size,
             void* out, uint32_t out_size, uint32_t* returned) {
  return platform::device_io_control(handle, code, in, in_size, out, out_size, returned);
}

// The drive layout of the member's disk; the physical-drive handle is closed before returning.
std::vector<uint8_t> read_disk_layout(uint32_t disk_number, uint32_t* returned) {
  // The disk number from the volume's extent names the physical drive. The drive is opened for
  // reading only and shares reading and writing.
  const std::u16string drive = u"\\\\.\\PhysicalDrive" + utf8_to_utf16(std::to_string(disk_number));
  platform::DeviceHandle disk = platform::open_device(
      drive, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite, 0);
  if (!disk.valid()) throw_windows_error("cannot open underlying disk for GPT inspection");
  // returned, not the buffer's size, tells check_raw_disk_layout how many bytes of the layout are
  // valid.
  std::vector<uint8_t> layout(RAW_DRIVE_LAYOUT_BUFFER_SIZE, 0);
  if (!control(disk, io::kGetDriveLayoutEx, nullptr, 0, layout.data(), RAW_DRIVE_LAYOUT_BUFFER_SIZE,
               returned)) {
    throw_windows_error("cannot inspect underlying GPT");
  }
  return layout;
}

}  // namespace

// The answer has room for exactly one extent, so a volume spread over several disks makes the call
// fail with more-data. That failure is turned into a plain refusal instead of a Windows error.
// protected_volume_disk_number reuses this function.
VolumeDiskExtent query_single_disk_extent(platform::DeviceHandle& volume) {
  std::array<uint8_t, io::kSingleExtentSize> answer{};
  uint32_t returned = 0;
  if (!control(volume, io::kGetVolumeDiskExtents, nullptr, 0, answer.data(), io::kSingleExtentSize,
               &returned)) {
    if (platform::last_error() == platform::kErrorMoreData) {
      throw Error("raw member spans multiple physical disks", ErrorCode::invalid_argument);
    }
    throw_windows_error("cannot inspect volume disk extents");
  }
  return single_extent_from_answer(answer.data(), returned);
}

RawVolume::RawVolume(std::u16string_view volume_path, std::u16string_view expected_disk_guid,
                     std::u16string_view expected_partition_guid)
    : state_(std::make_unique<RawVolumeState>()) {
  std::u16string path(volume_path);
  // Dropping one trailing backslash accepts both spellings and leaves the path naming the volume
  // device rather than its root directory.
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  if (path.size() != kVolumePathLength || !path.starts_with(kVolumePrefix) || path.back() != u'}') {
    throw Error("raw member must be an exact volume GUID path, not a drive letter or disk path",
                ErrorCode::invalid_argument);
  }
  // The value is not kept; the call only checks the 36 units between the braces.
  parse_guid(std::u16string_view(path).substr(kVolumePrefix.size(), 36));
  const Guid expected_disk = parse_guid(expected_disk_guid);
  std::optional<Guid> expected_partition;
  // An empty expected partition GUID leaves the optional empty, so the member must then be its
  // disk's only basic-data partition.
  if (!expected_partition_guid.empty()) expected_partition = parse_guid(expected_partition_guid);

  // From here the handle belongs to state_, so any throw below destroys state_, closes the handle
  // and releases the lock taken next.
  platform::DeviceHandle& volume = state_->handle;
  volume = platform::open_device(path, platform::kGenericRead | platform::kGenericWrite,
                                 platform::kFileShareRead | platform::kFileShareWrite,
                                 platform::kFileFlagNoBuffering);
  if (!volume.valid()) {
    throw_windows_error("cannot open raw member volume (run elevated and check the volume path)");
  }
  if (!control(volume, io::kLockVolume, nullptr, 0, nullptr, 0, nullptr)) {
    throw_windows_error("cannot exclusively lock raw member volume");
  }

  std::array<uint8_t, io::kPartitionInfoSize> info{};
  uint32_t returned = 0;
  if (!control(volume, io::kGetPartitionInfoEx, nullptr, 0, info.data(), io::kPartitionInfoSize,
               &returned)) {
    throw_windows_error("cannot inspect raw member partition");
  }
  const RawPartitionInfo partition = parse_partition_info(info.data());
  check_raw_partition(partition);

  const VolumeDiskExtent extent = query_single_disk_extent(volume);
  // The extent and the partition entry must describe the same range, so a volume covering only
  // part of its partition, or more than it, is refused.
  if (extent.offset != partition.offset || extent.length != partition.length) {
    throw Error("raw volume extent differs from its GPT partition", ErrorCode::invalid_argument);
  }
  const uint32_t disk_number = extent.disk_number;
  // The boot-disk and page-file checks run before the disk layout is read, so a protected disk is
  // refused before its physical drive is opened.
  refuse_boot_disk(disk_number);
  refuse_page_file_disks(disk_number);

  uint32_t layout_bytes = 0;
  const std::vector<uint8_t> layout = read_disk_layout(disk_number, &layout_bytes);
  const Guid disk_guid = check_raw_disk_layout(layout.data(), layout_bytes, partition,
                                               expected_disk, expected_partition);

  std::array<uint8_t, io::kLengthInfoSize> length_info{};
  if (!control(volume, io::kGetLengthInfo, nullptr, 0, length_info.data(), io::kLengthInfoSize,
               &returned)) {
    throw_windows_error("cannot inspect raw member length");
  }
  // The first 8 bytes of the length answer hold the volume length, which check_raw_length ties to
  // the partition's.
  const int64_t length = static_cast<int64_t>(get_u64(length_info.data(), 0));
  check_raw_length(length, partition.length);

  std::array<uint8_t, io::kPropertyQuerySize> query{};
  // A standard query for the access-alignment property supplies the logical and physical sector
  // sizes read below.
  put_u32(query.data(), io::kQueryPropertyId, io::kStorageAccessAlignmentProperty);
  put_u32(query.data(), io::kQueryType, io::kPropertyStandardQuery);
  std::array<uint8_t, io::kAlignmentSize> alignment{};
  if (!control(volume, io::kStorageQueryProperty, query.data(), io::kPropertyQuerySize,
               alignment.data(), io::kAlignmentSize, &returned)) {
    throw_windows_error("cannot inspect raw member sector alignment");
  }
  const uint32_t logical = get_u32(alignment.data(), io::kAlignLogicalSector);
  const uint32_t physical = get_u32(alignment.data(), io::kAlignPhysicalSector);
  check_raw_sector_sizes(logical, physical);

  // The buffer is allocated only after every check has passed, so a refused volume never allocates
  // it.
  state_->io_buffer = platform::virtual_alloc(RAW_IO_BUFFER_SIZE);
  if (state_->io_buffer == nullptr) throw_windows_error("cannot allocate aligned raw I/O buffer");

  RawMemberIdentity& identity = state_->identity;
  identity.volume_path = path;
  identity.disk_guid = format_guid(disk_guid);
  // check_raw_length kept length above the guard, so this cannot underflow. read and write bound
  // every transfer by usable_length, so the guard is never written. Example: a 16 MiB + 8192 byte
  // partition gives 8192 usable bytes.
  identity.usable_length = static_cast<uint64_t>(length) - RAW_TAIL_GUARD;
  identity.disk_number = disk_number;
  identity.logical_sector_size = logical;
  identity.physical_sector_size = physical;
  identity.partition_guid = format_guid(partition.id);
  identity.partition_offset = partition.offset;
  identity.partition_length = partition.length;
}

RawVolume::~RawVolume() = default;

const RawMemberIdentity& RawVolume::identity() const {
  return state_->identity;
}

uint64_t RawVolume::size() {
  return state_->identity.usable_length;
}

}  // namespace korven
