#ifndef KORVEN_PLATFORM_LINUX_PARTITION_TABLE_H_
#define KORVEN_PLATFORM_LINUX_PARTITION_TABLE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The partition table of a disk, read from the disk's own first and last sectors: the stand-in
// for the partition manager behind the drive-layout and partition-info queries. Used inside
// platform/ only.
namespace korven::platform {

struct TableEntry {
  uint32_t style = 0;   // disk_ioctl::kStyleMbr or kStyleGpt
  uint32_t number = 0;  // GPT: slot + 1; MBR: slot + 1, 0 for an empty slot
  int64_t offset = 0;
  int64_t length = 0;
  // MBR
  uint8_t mbr_type = 0;
  bool boot = false;
  uint32_t hidden_sectors = 0;
  // GPT, GUIDs in their stored byte order
  std::array<uint8_t, 16> type_guid{};
  std::array<uint8_t, 16> id_guid{};
  uint64_t attributes = 0;
  std::array<char16_t, 36> name{};
};

struct PartitionTable {
  uint32_t style = 2;  // disk_ioctl::kStyleRaw when the disk holds no table we know
  uint32_t mbr_signature = 0;
  std::array<uint8_t, 16> disk_guid{};
  int64_t usable_offset = 0;
  int64_t usable_length = 0;
  uint32_t max_entries = 0;
  // MBR: the four primary slots, empty ones included. GPT: the used entries in slot order.
  std::vector<TableEntry> entries;

  const TableEntry* find_number(uint32_t number) const;
};

// Reads the table of the disk open as `fd`, `disk_size` bytes of `sector`-byte logical sectors.
// A protective MBR leads to the GPT: the primary header at LBA 1, or, when that fails its
// checks (signature, sizes, header and array CRC-32, entries inside the disk), the backup at
// the last LBA; neither valid reads as a disk without a table. Any other MBR is read as MBR
// (primary slots only). No MBR signature: no table. Nullopt with the last error set when the
// disk cannot be read.
std::optional<PartitionTable> read_partition_table(int fd, uint64_t disk_size, uint32_t sector);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_PARTITION_TABLE_H_
