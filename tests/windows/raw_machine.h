#ifndef KORVEN_TESTS_WINDOWS_RAW_MACHINE_H_
#define KORVEN_TESTS_WINDOWS_RAW_MACHINE_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_machine.h"
#include "tests/support/temp_dir.h"
#include "windows/guid.h"

namespace korven::test {

inline constexpr uint64_t kMiB = 1048576;

// A machine with the system disk vda (disk 1, root file system) and a member disk sdb (8:16,
// disk 0) whose GPT the test sets up; sdb's partitions are sdb1, sdb2, ... (8:17, 8:18, ...).
class RawMachine : public ::testing::Test {
 protected:
  TempDir dir;
  FakeMachine machine{dir};

  static constexpr uint32_t kMemberDisk = 0;
  static constexpr uint32_t kSystemDisk = 1;

  // A 256 MiB disk with one basic-data partition of `length` bytes at 1 MiB.
  static GptDisk one_partition_disk(uint64_t length = 64 * kMiB) {
    GptDisk gpt;
    gpt.disk_guid = test_guid(1);
    gpt.size_bytes = 256 * kMiB;
    gpt.slots.push_back(basic_data(2, kMiB, length));
    return gpt;
  }

  // A basic-data slot of id test_guid(seed) at `offset` of `length` bytes (512-byte sectors).
  static GptPartition basic_data(uint32_t seed, uint64_t offset, uint64_t length,
                                 const Guid& type = kGptBasicData) {
    GptPartition p;
    p.type = type;
    p.id = test_guid(seed);
    p.first_lba = offset / 512;
    p.last_lba = (offset + length) / 512 - 1;
    p.name = u"Korven member";
    return p;
  }

  void add_member_disk(const GptDisk& gpt) {
    machine.add_gpt_disk("sdb", 8, 16, gpt);
    machine.add_gpt_partitions("sdb", 8, 16, gpt);
  }
  void add_member_disk(const GptDisk& gpt, FakeMachine::DiskOptions options) {
    machine.add_gpt_disk("sdb", 8, 16, gpt, options);
    machine.add_gpt_partitions("sdb", 8, 16, gpt);
  }

  static std::u16string volume_path(uint32_t seed) {
    return u"\\\\?\\Volume" + format_guid_braced(test_guid(seed));
  }
  static std::u16string guid_text(uint32_t seed) { return format_guid(test_guid(seed)); }
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_WINDOWS_RAW_MACHINE_H_
