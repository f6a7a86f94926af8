#ifndef KORVEN_WINDOWS_RAW_VOLUME_CHECKS_H_
#define KORVEN_WINDOWS_RAW_VOLUME_CHECKS_H_

#include <cstdint>
#include <optional>

#include "common/guid.h"
#include "windows/raw_volume.h"

// The checks RawVolume makes on the answers of Windows, each over the answer's bytes, so every
// refusal can be shown with the answer that causes it.
namespace korven {

// What the checks read of a PARTITION_INFORMATION_EX (144 bytes).
struct RawPartitionInfo {
  uint32_t style = 0;
  int64_t offset = 0;
  int64_t length = 0;
  Guid type;  // GPT only
  Guid id;    // GPT only
};

// Requires: `info` holds 144 bytes.
RawPartitionInfo parse_partition_info(const uint8_t* info);

// The volume's own partition must be a GPT basic-data partition ("raw member must be a GPT
// basic-data partition"), start at a non-negative multiple of 4096 ("raw member partition start
// must be 4096-byte aligned") and have a positive length ("raw member partition length must be
// positive"); each invalid_argument.
void check_raw_partition(const RawPartitionInfo& partition);

// The extent of a successful single-extent answer of `returned` bytes (the buffer holds 32):
// fewer than 32 bytes or an extent count other than 1 is invalid_argument "raw member must
// occupy exactly one physical disk"; a negative offset or an empty extent is io "invalid
// physical volume extent".
VolumeDiskExtent single_extent_from_answer(const uint8_t* answer, uint32_t returned);

// Checks the drive layout of the member's disk (`returned` bytes at `layout`) against the
// volume's own partition and returns the layout's disk GUID. In order: fewer than 192 bytes io
// "truncated underlying disk layout"; not GPT invalid_argument "raw member requires a GPT
// disk"; a partition list longer than the answer io "truncated underlying disk partition list";
// an EFI system partition "raw member disk contains an EFI system partition"; another disk GUID
// "underlying GPT disk GUID differs from the expected disk"; not exactly one basic-data entry
// with the partition's GUID, offset and length "raw member does not match a unique GPT
// basic-data partition"; then, with an expected partition GUID, another GUID "raw member GPT
// partition GUID differs from the expected partition", and without one, a second basic-data
// partition "v2 raw member must be the disk's sole basic-data partition" (all but the
// truncations invalid_argument). Entries of another style than GPT are passed over.
Guid check_raw_disk_layout(const uint8_t* layout, uint32_t returned, const RawPartitionInfo& own,
                           const Guid& expected_disk,
                           const std::optional<Guid>& expected_partition);

// The volume's length must be a multiple of 4096, above RAW_TAIL_GUARD and equal to the
// partition's length, else invalid_argument "raw member length must match its GPT partition
// and leave a 16 MiB tail guard".
void check_raw_length(int64_t length, int64_t partition_length);

// Both sector sizes must lie in 1..4096 and divide 4096, else invalid_argument "raw member
// sector size is unsupported by Korven v2".
void check_raw_sector_sizes(uint32_t logical, uint32_t physical);

}  // namespace korven

#endif  // KORVEN_WINDOWS_RAW_VOLUME_CHECKS_H_
