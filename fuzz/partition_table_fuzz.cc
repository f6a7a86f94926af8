// A disk's first and last sectors as any disk may hold them: MBR, GPT and its backup, read as
// the partition table the disk queries answer from.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <vector>

#include "common/crc32.h"
#include "common/le.h"
#include "fuzz/fuzz_input.h"
#include "platform/disk_ioctl.h"
#include "platform/linux/partition_table.h"

using namespace korven;

namespace {

// Stores the right CRC-32s in the primary GPT header at LBA 1 and over the entry array it
// names, where both lie inside the image, so the fuzzer gets past them to the entries.
void fix_gpt_crcs(std::vector<uint8_t>& image, uint32_t sector) {
  if (image.size() < 2 * sector) return;
  uint8_t* header = image.data() + sector;
  const uint64_t entries_lba = get_u64(header, 72);
  const uint64_t count = get_u32(header, 80);
  const uint64_t entry_size = get_u32(header, 84);
  if (entries_lba < image.size() / sector && count * entry_size <= 1u << 20 &&
      entries_lba * sector + count * entry_size <= image.size()) {
    put_u32(header, 88, crc32(image.data() + entries_lba * sector, count * entry_size));
  }
  uint32_t header_size = get_u32(header, 12);
  if (header_size < 92 || header_size > sector) header_size = 92;
  put_u32(header, 16, 0);
  put_u32(header, 16, crc32(header, header_size));
}

}  // namespace

// Input: flags (bit 0: 4096-byte sectors, bit 1: fix the primary GPT CRCs), a count of zero
// sectors behind the image (where a backup GPT would lie), then the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint8_t flags = in.u8();
  const uint32_t sector = flags & 1 ? 4096 : 512;
  const uint64_t extra = in.u8();
  std::vector<uint8_t> image = in.rest();
  if (flags & 2) fix_gpt_crcs(image, sector);
  const uint64_t disk_size = ((image.size() + sector - 1) / sector + extra + 1) * sector;

  static const int fd = memfd_create("disk", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(disk_size)) == 0);
  FUZZ_CHECK(pwrite(fd, image.data(), image.size(), 0) == static_cast<ssize_t>(image.size()));

  const std::optional<platform::PartitionTable> table =
      platform::read_partition_table(fd, disk_size, sector);
  FUZZ_CHECK(table.has_value());  // a readable disk always gives a table, if only "raw"
  std::set<uint32_t> numbers;
  for (const platform::TableEntry& entry : table->entries) {
    FUZZ_CHECK(entry.style == table->style);
    if (table->style == platform::disk_ioctl::kStyleGpt) {
      // GPT entries lie inside the disk, and so does the usable area. (An entry need not lie
      // inside the usable area: the table is read as stored.)
      FUZZ_CHECK(entry.offset >= 0 && entry.length > 0 &&
                 static_cast<uint64_t>(entry.offset + entry.length) <= disk_size);
      FUZZ_CHECK(table->usable_offset >= 0 &&
                 static_cast<uint64_t>(table->usable_offset + table->usable_length) <= disk_size);
      FUZZ_CHECK(numbers.insert(entry.number).second);
      FUZZ_CHECK(table->find_number(entry.number) == &entry);
    }
  }
  if (table->style == platform::disk_ioctl::kStyleMbr) FUZZ_CHECK(table->entries.size() == 4);
  return 0;
}
