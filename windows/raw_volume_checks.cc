/*
 * Decodes the byte answers of Windows partition, extent and drive-layout queries and refuses any
 * member that is not one aligned GPT basic-data partition on a suitable disk. parse_partition_info
 * yields the RawPartitionInfo that check_raw_partition tests first and check_raw_disk_layout later
 * matches against the disk's whole layout. Every field is read at an io offset, so callers must
 * pass buffers that cover those fields.
 */
#include "windows/raw_volume_checks.h"

#include <vector>

#include "common/le.h"
#include "engine/error.h"
#include "platform/disk_ioctl.h"
#include "windows/guid.h"

namespace korven {
namespace {

namespace io = platform::disk_ioctl;

// Reinterpreting the unsigned read as signed turns a value with its top bit set negative, which
// the offset and length checks below then refuse.
int64_t get_i64(const uint8_t* bytes, size_t offset) {
  return static_cast<int64_t>(get_u64(bytes, offset));
}

}  // namespace

RawPartitionInfo parse_partition_info(const uint8_t* info) {
  RawPartitionInfo partition;
  partition.style = get_u32(info, io::kPiStyle);
  partition.offset = get_i64(info, io::kPiStartingOffset);
  partition.length = get_i64(info, io::kPiLength);
  if (partition.style == io::kStyleGpt) {
    partition.type = guid_from_bytes(info + io::kPiGptType);
    partition.id = guid_from_bytes(info + io::kPiGptId);
  }
  return partition;
}

void check_raw_partition(const RawPartitionInfo& partition) {
  if (partition.style != io::kStyleGpt || partition.type != kBasicDataPartitionType) {
    refuse_invalid_argument("raw member must be a GPT basic-data partition");
  }
  // The sign test comes first because a negative offset such as -4096 leaves remainder 0. Example:
  // 1048576 leaves 0 and passes; 1049088 leaves 512 and is refused.
  if (partition.offset < 0 || partition.offset % RAW_IO_ALIGNMENT != 0) {
    refuse_invalid_argument("raw member partition start must be 4096-byte aligned");
  }
  if (partition.length <= 0)
    refuse_invalid_argument("raw member partition length must be positive");
}

VolumeDiskExtent single_extent_from_answer(const uint8_t* answer, uint32_t returned) {
  if (returned < io::kSingleExtentSize || get_u32(answer, io::kExtentsCount) != 1) {
    refuse_invalid_argument("raw member must occupy exactly one physical disk");
  }
  const uint8_t* extent = answer + io::kExtentsFirst;
  VolumeDiskExtent result;
  result.disk_number = get_u32(extent, io::kExtentDiskNumber);
  result.offset = get_i64(extent, io::kExtentStartingOffset);
  result.length = get_i64(extent, io::kExtentLength);
  if (result.offset < 0 || result.length <= 0) {
    throw Error("invalid physical volume extent", ErrorCode::io);
  }
  return result;
}

Guid check_raw_disk_layout(const uint8_t* layout, uint32_t returned, const RawPartitionInfo& own,
                           const Guid& expected_disk,
                           const std::optional<Guid>& expected_partition) {
  if (returned < io::kLayoutHeaderSize + io::kPartitionInfoSize) {
    throw Error("truncated underlying disk layout", ErrorCode::io);
  }
  if (get_u32(layout, io::kLayoutStyle) != io::kStyleGpt)
    refuse_invalid_argument("raw member requires a GPT disk");
  const uint64_t count = get_u32(layout, io::kLayoutCount);
  // count is held in 64 bits so count * kPartitionInfoSize cannot wrap before it is compared with
  // returned.
  if (io::kLayoutHeaderSize + count * io::kPartitionInfoSize > returned) {
    throw Error("truncated underlying disk partition list", ErrorCode::io);
  }
  bool efi_system = false;
  std::vector<GptBasicDataEntry> basic_data;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = layout + io::kLayoutEntries + i * io::kPartitionInfoSize;
    if (get_u32(entry, io::kPiStyle) != io::kStyleGpt) continue;
    const Guid type = guid_from_bytes(entry + io::kPiGptType);
    if (type == kEfiSystemPartitionType) efi_system = true;
    if (type == kBasicDataPartitionType) {
      basic_data.push_back({guid_from_bytes(entry + io::kPiGptId),
                            get_i64(entry, io::kPiStartingOffset), get_i64(entry, io::kPiLength)});
    }
  }
  if (efi_system) refuse_invalid_argument("raw member disk contains an EFI system partition");
  const Guid disk = guid_from_bytes(layout + io::kLayoutGptDiskId);
  if (disk != expected_disk)
    refuse_invalid_argument("underlying GPT disk GUID differs from the expected disk");
  // An entry counts only when GUID, offset and length all equal the member's own. The same GUID at
  // another range does not count, and two identical entries give matches 2, which is refused like
  // none.
  size_t matches = 0;
  for (const GptBasicDataEntry& entry : basic_data) {
    if (entry.partition_guid == own.id && entry.offset == own.offset &&
        entry.length == own.length) {
      ++matches;
    }
  }
  if (basic_data.empty() || matches != 1) {
    refuse_invalid_argument("raw member does not match a unique GPT basic-data partition");
  }
  // With an expected partition GUID, other basic-data partitions may share the disk. Without one,
  // a disk with two basic-data entries is refused even though the member matched one of them.
  if (expected_partition) {
    if (own.id != *expected_partition) {
      refuse_invalid_argument("raw member GPT partition GUID differs from the expected partition");
    }
  } else if (basic_data.size() != 1) {
    refuse_invalid_argument("v2 raw member must be the disk's sole basic-data partition");
  }
  return disk;
}

// Example with 4096 alignment and a 16 MiB guard: 16777216 is refused as not above the guard.
// 16781312 passes when the partition is that long and leaves 4096 usable bytes once the guard is
// taken off.
void check_raw_length(int64_t length, int64_t partition_length) {
  if (length <= static_cast<int64_t>(RAW_TAIL_GUARD) || length % RAW_IO_ALIGNMENT != 0 ||
      length != partition_length) {
    refuse_invalid_argument(
        "raw member length must match its GPT partition and leave a 16 MiB tail guard");
  }
}

void check_raw_sector_sizes(uint32_t logical, uint32_t physical) {
  for (uint32_t size : {logical, physical}) {
    // size == 0 is tested first so the modulo never divides by zero. Example: 512 and 4096 pass,
    // 8192 exceeds the alignment, and 1536 fails because 4096 % 1536 = 1024.
    if (size == 0 || size > RAW_IO_ALIGNMENT || RAW_IO_ALIGNMENT % size != 0) {
      refuse_invalid_argument("raw member sector size is unsupported by Korven v2");
    }
  }
}

}  // namespace korven
