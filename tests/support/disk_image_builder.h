#ifndef KORVEN_TESTS_SUPPORT_DISK_IMAGE_BUILDER_H_
#define KORVEN_TESTS_SUPPORT_DISK_IMAGE_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/guid.h"

namespace korven::test {

// GPT partition types used by the tests.
extern const Guid kGptBasicData;
extern const Guid kGptEfiSystem;
extern const Guid kGptLinuxData;

// A GUID whose every byte is derived from `seed`, for distinct test identities.
Guid test_guid(uint32_t seed);

struct GptPartition {
  Guid type;  // a zero type leaves the slot unused
  Guid id;
  uint64_t first_lba = 0;
  uint64_t last_lba = 0;
  std::u16string name;  // at most 36 units are stored
};

struct GptDisk {
  Guid disk_guid;
  uint64_t size_bytes = 0;
  uint32_t sector = 512;
  uint32_t entry_count = 128;
  std::vector<GptPartition> slots;  // slot i of the entry array
};

// Writes a sparse disk image: protective MBR, primary header at LBA 1 with its entry array at
// LBA 2, backup array and header at the end, CRC-32s in place.
void write_gpt_image(const std::string& host_path, const GptDisk& disk);

struct MbrPartition {
  uint8_t type = 0;
  bool boot = false;
  uint32_t first_lba = 0;
  uint32_t sectors = 0;
};

// Writes a sparse disk image with an MBR of up to four primary partitions.
void write_mbr_image(const std::string& host_path, uint64_t size_bytes, uint32_t signature,
                     const std::vector<MbrPartition>& partitions);

// Creates (or resizes) a sparse file of `size` bytes.
void make_sparse_file(const std::string& host_path, uint64_t size);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_DISK_IMAGE_BUILDER_H_
