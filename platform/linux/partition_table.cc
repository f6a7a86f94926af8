/*
 * Parses a disk's MBR and, behind a protective MBR, its GPT into a PartitionTable.
 * read_partition_table reads sector 0 and then either decodes the four primary slots or calls
 * read_gpt, first for LBA 1 and then for the last LBA. read_gpt checks a header and its entry
 * array before it fills the table. A failed read yields nullopt, while an unknown or damaged
 * structure yields the default raw table.
 */
#include "platform/linux/partition_table.h"

#include <cstring>
#include <limits>

#include "common/crc32.h"
#include "common/le.h"
#include "platform/disk_ioctl.h"
#include "platform/linux/fd_io.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

namespace io = disk_ioctl;

constexpr uint64_t kMaxEntryArrayBytes = 4 * 1048576;  // bounds what a damaged header can ask
constexpr int64_t kMaxOffset = std::numeric_limits<int64_t>::max();

// True when the byte offset (lba + count) * sector fits int64. The test is done by division, so
// the check itself cannot overflow.
bool fits(uint64_t lba, uint64_t count, uint64_t sector) {
  return lba <= static_cast<uint64_t>(kMaxOffset) / sector &&
         count <= static_cast<uint64_t>(kMaxOffset) / sector - lba;
}

enum class GptRead { valid, invalid, failed };

// Reads and checks the GPT header at `lba` and its entry array.
GptRead read_gpt(int fd, uint64_t lba, uint64_t disk_sectors, uint32_t sector,
                 PartitionTable& table) {
  std::vector<uint8_t> header(sector);
  if (!pread_exact(fd, lba * sector, header.data(), sector)) return GptRead::failed;
  const uint8_t* h = header.data();
  if (std::memcmp(h, "EFI PART", 8) != 0) return GptRead::invalid;
  const uint32_t header_size = get_u32(h, 12);
  // At least the 92 bytes whose fields are read here, and no more than the one sector read.
  if (header_size < 92 || header_size > sector) return GptRead::invalid;
  const uint32_t stored_crc = get_u32(h, 16);
  // The stored CRC covers the header with its own CRC field zeroed, so the field is cleared before
  // the CRC is computed.
  put_u32(header.data(), 16, 0);
  if (crc32(h, header_size) != stored_crc) return GptRead::invalid;
  const uint64_t my_lba = get_u64(h, 24);
  const uint64_t first_usable = get_u64(h, 40);
  const uint64_t last_usable = get_u64(h, 48);
  const uint64_t entries_lba = get_u64(h, 72);
  const uint32_t count = get_u32(h, 80);
  const uint32_t entry_size = get_u32(h, 84);
  // The header must name the LBA it was read from, so a copy found elsewhere is rejected; the
  // usable range must also lie inside the disk.
  if (my_lba != lba || first_usable > last_usable || last_usable >= disk_sectors) {
    return GptRead::invalid;
  }
  // Entries of 128 bytes or more hold every field read below, the 36-unit name ending at byte 128.
  // Example: 128 entries of 128 bytes make 16384 bytes, 32 sectors of 512.
  if (entry_size < 128 || entry_size % 8 != 0 || count == 0 ||
      static_cast<uint64_t>(count) * entry_size > kMaxEntryArrayBytes) {
    return GptRead::invalid;
  }
  const uint64_t array_bytes = static_cast<uint64_t>(count) * entry_size;
  const uint64_t array_sectors = (array_bytes + sector - 1) / sector;
  // Written as a subtraction so that entries_lba + array_sectors cannot overflow.
  if (entries_lba >= disk_sectors || array_sectors > disk_sectors - entries_lba) {
    return GptRead::invalid;
  }
  std::vector<uint8_t> array(array_bytes);
  if (!pread_exact(fd, entries_lba * sector, array.data(), array.size())) return GptRead::failed;
  if (crc32(array.data(), array.size()) != get_u32(h, 88)) return GptRead::invalid;

  table.style = io::kStyleGpt;
  std::memcpy(table.disk_guid.data(), h + 56, 16);
  table.usable_offset = static_cast<int64_t>(first_usable * sector);
  table.usable_length = static_cast<int64_t>((last_usable - first_usable + 1) * sector);
  table.max_entries = count;
  table.entries.clear();
  static const std::array<uint8_t, 16> kUnused{};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = array.data() + static_cast<size_t>(i) * entry_size;
    TableEntry entry;
    std::memcpy(entry.type_guid.data(), e, 16);
    // An all-zero type GUID marks an unused slot. It is skipped but still counted, so each number
    // stays its slot plus one.
    if (entry.type_guid == kUnused) continue;
    const uint64_t first = get_u64(e, 32);
    const uint64_t last = get_u64(e, 40);
    // One entry outside the disk rejects this copy. The caller then tries the backup, which clears
    // the entries again, or returns a fresh table.
    if (first > last || last >= disk_sectors) return GptRead::invalid;
    entry.style = io::kStyleGpt;
    entry.number = i + 1;
    entry.offset = static_cast<int64_t>(first * sector);
    // Since last < disk_sectors and the whole disk passed fits, these products fit int64.
    entry.length = static_cast<int64_t>((last - first + 1) * sector);
    std::memcpy(entry.id_guid.data(), e + 16, 16);
    entry.attributes = get_u64(e, 48);
    for (size_t u = 0; u < entry.name.size(); ++u) {
      entry.name[u] = static_cast<char16_t>(get_u16(e, 56 + 2 * u));
    }
    table.entries.push_back(entry);
  }
  return GptRead::valid;
}

}  // namespace

// Linear search that returns the first match; on an MBR table, number 0 finds the first empty
// slot.
const TableEntry* PartitionTable::find_number(uint32_t number) const {
  for (const TableEntry& entry : entries) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

std::optional<PartitionTable> read_partition_table(int fd, uint64_t disk_size, uint32_t sector) {
  // A sector size that is not a power of two from 512 to 65536 falls back to 512: 4096 stays,
  // while 1000 becomes 512.
  if (sector < 512 || sector > 65536 || (sector & (sector - 1)) != 0) sector = 512;
  PartitionTable table;
  const uint64_t disk_sectors = disk_size / sector;
  // Fewer than two sectors cannot hold an MBR and a GPT header, so the default raw table is
  // returned.
  if (disk_sectors < 2 || !fits(0, disk_sectors, sector)) return table;

  std::vector<uint8_t> mbr(sector);
  if (!pread_exact(fd, 0, mbr.data(), sector)) return std::nullopt;
  // Without the 0x55 0xAA signature at bytes 510 and 511, the disk holds no table.
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return table;

  bool protective = false;
  // A slot of type 0xEE in any of the four primary entries marks the MBR as protective.
  for (size_t i = 0; i < 4; ++i) protective |= mbr[446 + 16 * i + 4] == 0xEE;
  if (protective) {
    for (uint64_t lba : {uint64_t{1}, disk_sectors - 1}) {
      GptRead read = read_gpt(fd, lba, disk_sectors, sector, table);
      if (read == GptRead::failed) return std::nullopt;
      if (read == GptRead::valid) return table;
    }
    // A fresh table, because a rejected read_gpt may have left entries in `table`.
    return PartitionTable();
  }

  table.style = io::kStyleMbr;
  table.mbr_signature = get_u32(mbr.data(), 440);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* e = mbr.data() + 446 + 16 * i;
    TableEntry entry;
    entry.style = io::kStyleMbr;
    entry.mbr_type = e[4];
    const uint32_t start = get_u32(e, 8);
    const uint32_t sectors = get_u32(e, 12);
    // Empty slots are pushed too, with number 0, so an MBR table keeps exactly four entries.
    if (entry.mbr_type != 0 && sectors != 0) {
      entry.number = i + 1;
      entry.boot = e[0] == 0x80;
      entry.hidden_sectors = start;
      // Widened to uint64: a 32-bit start or count times at most 65536 stays far within int64.
      entry.offset = static_cast<int64_t>(uint64_t{start} * sector);
      entry.length = static_cast<int64_t>(uint64_t{sectors} * sector);
    }
    table.entries.push_back(entry);
  }
  return table;
}

}  // namespace korven::platform
