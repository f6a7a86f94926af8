#ifndef KORVEN_WINDOWS_DISK_INVENTORY_H_
#define KORVEN_WINDOWS_DISK_INVENTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

// One entry of a disk's layout.
struct PartitionInfo {
  uint32_t number = 0;  // never 0
  int64_t offset_bytes = 0;
  int64_t length_bytes = 0;
  uint32_t style = 0;             // 0 MBR, 1 GPT, 2 RAW
  std::u16string partition_guid;  // GPT: braced upper-case text unless all zero; else empty
  std::u16string type;            // MBR: "0x%02X" of the type byte; GPT: braced type GUID
  std::u16string name;            // GPT: up to the first NUL, at most 36 units
};

// One physical disk.
struct DiskInfo {
  uint32_t number = 0;  // the N of "PhysicalDrive" N
  std::optional<uint64_t> total_bytes;
  uint32_t partition_style = 0;           // 0 MBR, 1 GPT, 2 RAW; 0 when no layout was read
  std::u16string disk_guid;               // GPT with a non-zero disk GUID: braced upper-case text
  std::optional<uint32_t> mbr_signature;  // MBR with a non-zero signature
  std::vector<PartitionInfo> partitions;  // in layout order
  std::u16string query_error;             // empty, or why the inspection stopped
};

// The disks in ascending number. A disk that cannot be opened or whose layout cannot be read
// carries the failure's text in `query_error` and what was read before it. Throws
// std::runtime_error "cannot enumerate physical disks" only when the device names cannot be
// listed.
std::vector<DiskInfo> list_disks();

// The disk numbers of a NUL-separated device-name list (ending at its first empty name):
// names that are exactly "PhysicalDrive" and one or more decimal digits whose value fits in 32
// bits, ascending and without repeats.
std::vector<uint32_t> physical_drive_numbers(std::u16string_view names);

// Fills `disk` from a drive-layout answer of `returned` bytes. An answer shorter than its
// 48-byte header or than its partition list is "Truncated partition layout", with no style and
// no partitions. Entries with number 0, a length of 0 or less or a negative offset are left out.
// A kept entry whose name is not valid UTF-16 is the disk's failure: "Partition N has a name that
// is not valid UTF-16 text", with its style and disk identity but no partitions.
void read_disk_layout(DiskInfo& disk, const uint8_t* layout, uint32_t returned);

}  // namespace korven

#endif  // KORVEN_WINDOWS_DISK_INVENTORY_H_
