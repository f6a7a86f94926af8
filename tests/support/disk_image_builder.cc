#include "tests/support/disk_image_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/crc32.h"
#include "common/le.h"

namespace korven::test {
namespace {

constexpr Guid kBasic{0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
constexpr Guid kEfi{0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
constexpr Guid kLinux{0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}};

void write_at(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void put_guid(std::vector<uint8_t>& bytes, size_t offset, const Guid& guid) {
  GuidBytes raw = guid_to_bytes(guid);
  std::copy(raw.begin(), raw.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::vector<uint8_t> gpt_header(const GptDisk& disk, uint64_t my_lba, uint64_t other_lba,
                                uint64_t entries_lba, uint64_t first_usable, uint64_t last_usable,
                                uint32_t array_crc) {
  std::vector<uint8_t> h(disk.sector, 0);
  const char signature[] = "EFI PART";
  std::copy(signature, signature + 8, h.begin());
  put_u32(h.data(), 8, 0x00010000);
  put_u32(h.data(), 12, 92);
  put_u64(h.data(), 24, my_lba);
  put_u64(h.data(), 32, other_lba);
  put_u64(h.data(), 40, first_usable);
  put_u64(h.data(), 48, last_usable);
  put_guid(h, 56, disk.disk_guid);
  put_u64(h.data(), 72, entries_lba);
  put_u32(h.data(), 80, disk.entry_count);
  put_u32(h.data(), 84, 128);
  put_u32(h.data(), 88, array_crc);
  put_u32(h.data(), 16, crc32(h.data(), 92));
  return h;
}

}  // namespace

const Guid kGptBasicData = kBasic;
const Guid kGptEfiSystem = kEfi;
const Guid kGptLinuxData = kLinux;

Guid test_guid(uint32_t seed) {
  Guid guid;
  guid.data1 = 0x10000000u + seed * 0x01010101u;
  guid.data2 = static_cast<uint16_t>(0x2000 + seed);
  guid.data3 = static_cast<uint16_t>(0x4000 + seed);
  for (size_t i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(0x80 + seed * 7 + i);
  return guid;
}

void make_sparse_file(const std::string& host_path, uint64_t size) {
  if (!std::filesystem::exists(host_path)) std::ofstream(host_path, std::ios::binary);
  std::filesystem::resize_file(host_path, size);
}

void write_gpt_image(const std::string& host_path, const GptDisk& disk) {
  make_sparse_file(host_path, disk.size_bytes);
  const uint64_t sectors = disk.size_bytes / disk.sector;
  const uint64_t array_bytes = uint64_t{disk.entry_count} * 128;
  const uint64_t array_sectors = (array_bytes + disk.sector - 1) / disk.sector;

  std::vector<uint8_t> mbr(disk.sector, 0);
  mbr[446 + 4] = 0xEE;
  put_u32(mbr.data(), 446 + 8, 1);
  put_u32(mbr.data(), 446 + 12, static_cast<uint32_t>(std::min<uint64_t>(sectors - 1, 0xFFFFFFFF)));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  write_at(host_path, 0, mbr);

  std::vector<uint8_t> array(array_sectors * disk.sector, 0);
  for (size_t i = 0; i < disk.slots.size(); ++i) {
    const GptPartition& p = disk.slots[i];
    if (p.type.is_zero()) continue;
    const size_t at = i * 128;
    put_guid(array, at, p.type);
    put_guid(array, at + 16, p.id);
    put_u64(array.data(), at + 32, p.first_lba);
    put_u64(array.data(), at + 40, p.last_lba);
    for (size_t u = 0; u < p.name.size() && u < 36; ++u) {
      put_u16(array.data(), at + 56 + 2 * u, p.name[u]);
    }
  }
  const uint32_t array_crc = crc32(array.data(), array_bytes);
  const uint64_t first_usable = 2 + array_sectors;
  const uint64_t last_usable = sectors - 2 - array_sectors;
  const uint64_t backup_array = sectors - 1 - array_sectors;
  write_at(host_path, 2ull * disk.sector, array);
  write_at(host_path, backup_array * disk.sector, array);
  write_at(host_path, disk.sector,
           gpt_header(disk, 1, sectors - 1, 2, first_usable, last_usable, array_crc));
  write_at(host_path, (sectors - 1) * disk.sector,
           gpt_header(disk, sectors - 1, 1, backup_array, first_usable, last_usable, array_crc));
}

void write_mbr_image(const std::string& host_path, uint64_t size_bytes, uint32_t signature,
                     const std::vector<MbrPartition>& partitions) {
  make_sparse_file(host_path, size_bytes);
  std::vector<uint8_t> mbr(512, 0);
  put_u32(mbr.data(), 440, signature);
  for (size_t i = 0; i < partitions.size() && i < 4; ++i) {
    const size_t at = 446 + 16 * i;
    mbr[at] = partitions[i].boot ? 0x80 : 0;
    mbr[at + 4] = partitions[i].type;
    put_u32(mbr.data(), at + 8, partitions[i].first_lba);
    put_u32(mbr.data(), at + 12, partitions[i].sectors);
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  write_at(host_path, 0, mbr);
}

}  // namespace korven::test
