#ifndef KORVEN_WINDOWS_RAW_VOLUME_H_
#define KORVEN_WINDOWS_RAW_VOLUME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/guid.h"
#include "engine/member/member_device.h"

namespace korven {

namespace platform {
class DeviceHandle;
}

inline constexpr uint64_t RAW_IO_ALIGNMENT = 4096;
inline constexpr uint64_t RAW_TAIL_GUARD = 16 * 1048576ull;
inline constexpr uint64_t RAW_IO_BUFFER_SIZE = 1048576;
inline constexpr uint32_t RAW_DRIVE_LAYOUT_BUFFER_SIZE = 65536;

// What an opened RawVolume proved about itself. Fixed once the volume is open.
struct RawMemberIdentity {
  std::u16string volume_path;  // the volume GUID path, without a trailing backslash
  std::u16string disk_guid;    // format_guid of the GPT disk GUID
  uint64_t usable_length = 0;  // partition length minus RAW_TAIL_GUARD: the member's size
  uint32_t disk_number = 0;    // the Windows disk of the volume's single extent
  uint32_t logical_sector_size = 0;
  uint32_t physical_sector_size = 0;
  std::u16string partition_guid;  // format_guid of the GPT partition GUID
  int64_t partition_offset = 0;
  int64_t partition_length = 0;
};

// The input of the raw formats and opens.
struct RawMemberSpec {
  std::u16string volume_path;     // "\\?\Volume{GUID}", optionally with one trailing backslash
  std::u16string disk_guid;       // the expected GPT disk GUID text
  std::u16string partition_guid;  // the expected GPT partition GUID text, or empty
};

// One basic-data entry of a disk's GPT.
struct GptBasicDataEntry {
  Guid partition_guid;
  int64_t offset = 0;
  int64_t length = 0;
};

// The one disk range of a volume that lies on exactly one disk.
struct VolumeDiskExtent {
  uint32_t disk_number = 0;
  int64_t offset = 0;
  int64_t length = 0;
};

struct RawVolumeState;

// A pool member on a raw GPT basic-data partition. The volume is opened by its exact GUID
// path, locked exclusively for the object's whole life and proven to be the expected partition
// (disk GUID, partition GUID, offset and length, on a GPT disk without an EFI system partition)
// on a disk that is neither the Windows boot disk nor a page-file disk. The last RAW_TAIL_GUARD
// bytes of the partition are never part of the member. Transfers go through one page-aligned
// 1 MiB buffer.
// Concurrency: read, write and flush_durable hold the object's mutex, as they share the buffer
// and the handle's position; size and identity take no lock.
class RawVolume : public MemberDevice {
 public:
  // Opens and checks in a fixed order and throws Error at the first failed check: refusals of
  // the path, the partition, the disk or the sizes are invalid_argument; failed Windows calls
  // are io with " (Windows error N)" appended; truncated or impossible answers are io. Nothing
  // stays open (or locked) after a throw. `expected_partition_guid` may be empty: the
  // partition must then be its disk's only basic-data partition.
  RawVolume(std::u16string_view volume_path, std::u16string_view expected_disk_guid,
            std::u16string_view expected_partition_guid);
  ~RawVolume() override;
  RawVolume(const RawVolume&) = delete;
  RawVolume& operator=(const RawVolume&) = delete;

  const RawMemberIdentity& identity() const;

  // Returns identity().usable_length; never throws.
  uint64_t size() override;
  // Any offset, length and buffer alignment inside the member. Throws invalid_argument "raw
  // read exceeds member length" for a range beyond it.
  void read(uint64_t offset, void* buffer, uint64_t length) override;
  // Offset and length must be multiples of 4096 ("raw writes require 4096-byte aligned offsets
  // and lengths") and inside the member ("raw write exceeds member length"), both
  // invalid_argument. Chunks written before a failure stay written.
  void write(uint64_t offset, const void* data, uint64_t length) override;
  void flush_durable() override;

 private:
  std::unique_ptr<RawVolumeState> state_;
};

// The extent of a volume that lies on exactly one disk. Throws invalid_argument "raw member
// must occupy exactly one physical disk" (no or several extents in a complete answer) or "raw
// member spans multiple physical disks" (the answer did not fit one extent), io "invalid
// physical volume extent" (negative offset or empty extent), or the Windows failure "cannot
// inspect volume disk extents".
VolumeDiskExtent query_single_disk_extent(platform::DeviceHandle& volume);

}  // namespace korven

#endif  // KORVEN_WINDOWS_RAW_VOLUME_H_
