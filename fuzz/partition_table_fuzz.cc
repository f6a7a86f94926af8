// A disk's first and last sectors as any disk may hold them: MBR, GPT and its backup, read as
// the partition table the disk queries answer from. The table read must be the one the disk
// holds by the MBR and GPT layouts, each header and entry array checked by its CRC-32, the
// backup header taking over from a primary that fails.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/oracle.h"
#include "platform/disk_ioctl.h"
#include "platform/linux/partition_table.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

constexpr uint64_t kMaxArrayBytes = 4u << 20;

struct Entry {
  uint32_t number;
  uint64_t first, last;
  std::array<uint8_t, 16> type, id;
  uint64_t attributes;
};

struct Table {
  uint32_t style = platform::disk_ioctl::kStyleRaw;
  std::array<uint8_t, 16> disk_guid{};
  uint64_t first_usable = 0, last_usable = 0;
  uint32_t max_entries = 0;
  std::vector<Entry> entries;
};

// The GPT whose header lies at `lba` of `disk`, or nothing when it fails a check.
std::optional<Table> gpt_at(const std::vector<uint8_t>& disk, uint64_t lba, uint32_t sector) {
  const uint64_t sectors = disk.size() / sector;
  std::vector<uint8_t> header(disk.begin() + lba * sector, disk.begin() + (lba + 1) * sector);
  const uint8_t* h = header.data();
  const uint32_t header_size = static_cast<uint32_t>(oracle::le(h + 12, 4));
  if (std::memcmp(h, "EFI PART", 8) != 0 || header_size < 92 || header_size > sector)
    return std::nullopt;
  const uint32_t stored_crc = static_cast<uint32_t>(oracle::le(h + 16, 4));
  oracle::store_le(header.data() + 16, 4, 0);
  if (oracle::crc32(h, header_size) != stored_crc) return std::nullopt;
  Table table;
  table.style = platform::disk_ioctl::kStyleGpt;
  table.first_usable = oracle::le(h + 40, 8);
  table.last_usable = oracle::le(h + 48, 8);
  const uint64_t entries_lba = oracle::le(h + 72, 8);
  const uint64_t count = oracle::le(h + 80, 4), entry_size = oracle::le(h + 84, 4);
  if (oracle::le(h + 24, 8) != lba || table.first_usable > table.last_usable ||
      table.last_usable >= sectors)
    return std::nullopt;
  if (entry_size < 128 || entry_size % 8 != 0 || count == 0 || count * entry_size > kMaxArrayBytes)
    return std::nullopt;
  const uint64_t array_bytes = count * entry_size;
  if (entries_lba >= sectors || (array_bytes + sector - 1) / sector > sectors - entries_lba)
    return std::nullopt;
  const uint8_t* array = disk.data() + entries_lba * sector;
  if (oracle::crc32(array, array_bytes) != oracle::le(h + 88, 4)) return std::nullopt;
  std::copy(h + 56, h + 72, table.disk_guid.begin());
  table.max_entries = static_cast<uint32_t>(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = array + i * entry_size;
    if (oracle::all_zero(e, 16)) continue;
    Entry entry{static_cast<uint32_t>(i + 1), oracle::le(e + 32, 8), oracle::le(e + 40, 8), {}, {},
                oracle::le(e + 48, 8)};
    if (entry.first > entry.last || entry.last >= sectors) return std::nullopt;
    std::copy(e, e + 16, entry.type.begin());
    std::copy(e + 16, e + 32, entry.id.begin());
    table.entries.push_back(entry);
  }
  return table;
}

// Stores the right CRC-32s in the GPT header at `lba` and over the entry array it names, where
// both lie inside the disk, so the fuzzer gets past them to the entries.
void fix_gpt_crcs(std::vector<uint8_t>& disk, uint64_t lba, uint32_t sector) {
  uint8_t* header = disk.data() + lba * sector;
  const uint64_t entries_lba = oracle::le(header + 72, 8);
  const uint64_t bytes = oracle::le(header + 80, 4) * oracle::le(header + 84, 4);
  if (entries_lba < disk.size() / sector && bytes <= kMaxArrayBytes &&
      entries_lba * sector + bytes <= disk.size())
    oracle::store_le(header + 88, 4, oracle::crc32(disk.data() + entries_lba * sector, bytes));
  uint64_t header_size = oracle::le(header + 12, 4);
  if (header_size < 92 || header_size > sector) header_size = 92;
  oracle::store_le(header + 16, 4, 0);
  oracle::store_le(header + 16, 4, oracle::crc32(header, header_size));
}

}  // namespace

// Input: flags (bit 0: 4096-byte sectors, bit 1: fix the primary GPT CRCs, bit 2: fix the
// backup's), a count of zero sectors between head and tail, a u16 head length, the head (from
// the disk's start), then the tail (ending at the disk's end, where the backup GPT lies).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint8_t flags = in.u8();
  const uint32_t sector = flags & 1 ? 4096 : 512;
  const uint64_t extra = in.u8();
  const std::vector<uint8_t> head = in.bytes(in.u16());
  const std::vector<uint8_t> tail = in.rest();
  const auto sectors_of = [&](size_t bytes) { return (bytes + sector - 1) / sector; };
  const uint64_t disk_sectors =
      std::max<uint64_t>(2, sectors_of(head.size()) + extra + sectors_of(tail.size()));
  std::vector<uint8_t> disk(disk_sectors * sector);
  std::copy(head.begin(), head.end(), disk.begin());
  std::copy(tail.begin(), tail.end(), disk.end() - static_cast<ptrdiff_t>(tail.size()));
  if (flags & 2) fix_gpt_crcs(disk, 1, sector);
  if (flags & 4) fix_gpt_crcs(disk, disk_sectors - 1, sector);

  static const int fd = memfd_create("disk", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(disk.size())) == 0);
  FUZZ_CHECK(pwrite(fd, disk.data(), disk.size(), 0) == static_cast<ssize_t>(disk.size()));
  const std::optional<platform::PartitionTable> table =
      platform::read_partition_table(fd, disk.size(), sector);
  FUZZ_CHECK(table.has_value());  // a readable disk always gives a table, if only "raw"

  // What the disk holds: no boot signature, no table; a protective MBR, the primary GPT or
  // else the backup, or no table; any other MBR, its four primary slots.
  Table expected;
  bool mbr = false;
  if (disk[510] == 0x55 && disk[511] == 0xAA) {
    bool protective = false;
    for (size_t i = 0; i < 4; ++i) protective |= disk[446 + 16 * i + 4] == 0xEE;
    if (protective) {
      std::optional<Table> gpt = gpt_at(disk, 1, sector);
      if (!gpt) gpt = gpt_at(disk, disk_sectors - 1, sector);
      if (gpt) expected = *gpt;
    } else {
      mbr = true;
      expected.style = platform::disk_ioctl::kStyleMbr;
    }
  }

  FUZZ_CHECK(table->style == expected.style);
  if (mbr) {
    FUZZ_CHECK(table->mbr_signature == oracle::le(disk.data() + 440, 4));
    FUZZ_CHECK(table->entries.size() == 4);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t* e = disk.data() + 446 + 16 * i;
      const platform::TableEntry& entry = table->entries[i];
      const bool used = e[4] != 0 && oracle::le(e + 12, 4) != 0;
      FUZZ_CHECK(entry.number == (used ? i + 1 : 0) && entry.mbr_type == e[4]);
      if (!used) continue;
      FUZZ_CHECK(entry.boot == (e[0] == 0x80));
      FUZZ_CHECK(static_cast<uint64_t>(entry.offset) == oracle::le(e + 8, 4) * sector);
      FUZZ_CHECK(static_cast<uint64_t>(entry.length) == oracle::le(e + 12, 4) * sector);
    }
    return 0;
  }
  if (expected.style != platform::disk_ioctl::kStyleGpt) {
    FUZZ_CHECK(table->entries.empty());
    return 0;
  }
  FUZZ_CHECK(table->disk_guid == expected.disk_guid);
  FUZZ_CHECK(static_cast<uint64_t>(table->usable_offset) == expected.first_usable * sector);
  FUZZ_CHECK(static_cast<uint64_t>(table->usable_length) ==
             (expected.last_usable - expected.first_usable + 1) * sector);
  FUZZ_CHECK(table->max_entries == expected.max_entries);
  FUZZ_CHECK(table->entries.size() == expected.entries.size());
  for (size_t i = 0; i < expected.entries.size(); ++i) {
    const platform::TableEntry& got = table->entries[i];
    const Entry& want = expected.entries[i];
    FUZZ_CHECK(got.style == platform::disk_ioctl::kStyleGpt && got.number == want.number);
    FUZZ_CHECK(static_cast<uint64_t>(got.offset) == want.first * sector);
    FUZZ_CHECK(static_cast<uint64_t>(got.length) == (want.last - want.first + 1) * sector);
    FUZZ_CHECK(got.type_guid == want.type && got.id_guid == want.id);
    FUZZ_CHECK(got.attributes == want.attributes);
    FUZZ_CHECK(table->find_number(want.number) == &got);
  }
  return 0;
}
