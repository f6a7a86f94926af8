#include "windows/disk_inventory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "common/le.h"
#include "platform/disk_ioctl.h"
#include "tests/windows/raw_machine.h"
#include "windows/volume_inventory.h"

namespace korven::test {
namespace {

namespace io = platform::disk_ioctl;

TEST(PhysicalDriveNumbers, KeepsExactNamesOnceEach) {
  static constexpr char16_t kNames[] =
      u"C:\0PhysicalDrive3\0PhysicalDrive03\0PhysicalDrive3\0PhysicalDriveX\0PhysicalDrive\0"
      u"physicaldrive5\0PhysicalDrive4294967296\0PhysicalDrive4294967295\0PhysicalDrive1a\0"
      u"PhysicalDrive0000000000007\0\0PhysicalDrive9\0";
  const std::u16string names(kNames, std::size(kNames) - 1);
  EXPECT_EQ(physical_drive_numbers(names), (std::vector<uint32_t>{3, 7, 4294967295u}));
}

TEST(DiskLayout, ReadsEntriesAndRefusesTruncatedAnswers) {
  std::vector<uint8_t> layout(48 + 3 * 144, 0);
  put_u32(layout.data(), io::kLayoutStyle, io::kStyleMbr);
  put_u32(layout.data(), io::kLayoutCount, 3);
  auto entry = [&](size_t i, uint32_t number, int64_t offset, int64_t length, uint8_t type) {
    uint8_t* e = layout.data() + 48 + i * 144;
    put_u32(e, io::kPiStyle, io::kStyleMbr);
    put_u32(e, io::kPiNumber, number);
    put_u64(e, io::kPiStartingOffset, static_cast<uint64_t>(offset));
    put_u64(e, io::kPiLength, static_cast<uint64_t>(length));
    e[io::kPiMbrType] = type;
  };
  entry(0, 1, 1048576, 4096, 238);
  entry(1, 2, -512, 4096, 7);
  entry(2, 3, 4096, 0, 7);
  DiskInfo disk;
  read_disk_layout(disk, layout.data(), static_cast<uint32_t>(layout.size()));
  EXPECT_EQ(disk.partition_style, 0u);
  EXPECT_FALSE(disk.mbr_signature);
  ASSERT_EQ(disk.partitions.size(), 1u);
  EXPECT_EQ(disk.partitions[0].type, u"0xEE");
  EXPECT_TRUE(disk.query_error.empty());

  for (uint32_t returned : {47u, 48u + 2 * 144}) {
    DiskInfo truncated;
    read_disk_layout(truncated, layout.data(), returned);
    EXPECT_EQ(truncated.query_error, u"Truncated partition layout");
    EXPECT_TRUE(truncated.partitions.empty());
  }
}

class DiskInventoryTest : public RawMachine {};

TEST_F(DiskInventoryTest, ListsEveryDiskWithItsLayoutOrItsFailure) {
  const std::u16string long_name = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  GptDisk gpt = one_partition_disk();
  gpt.slots[0].name = long_name + u"XYZ";
  gpt.slots.push_back(basic_data(3, 70 * kMiB, kMiB, kGptEfiSystem));
  gpt.slots[1].id = Guid{};
  gpt.slots[1].name = u"EFI";
  gpt.slots.push_back(GptPartition{});
  gpt.slots.push_back(basic_data(4, 80 * kMiB, 2 * kMiB, kGptLinuxData));
  machine.add_gpt_disk("sda", 8, 0, gpt);

  machine.add_disk("sdb", 8, 16, 64 * kMiB);
  write_mbr_image(machine.node("sdb"), 64 * kMiB, 0x12345678,
                  {{7, true, 2048, 4096}, {0x83, false, 8192, 2048}});
  machine.add_disk("sdc", 8, 32, 64 * kMiB);
  write_mbr_image(machine.node("sdc"), 64 * kMiB, 0, {{7, false, 2048, 4096}});
  machine.add_disk("sdd", 8, 48, 64 * kMiB);
  std::filesystem::remove(machine.node("sdd"));

  const std::vector<DiskInfo> disks = list_disks();
  ASSERT_EQ(disks.size(), 5u);
  for (uint32_t i = 0; i < disks.size(); ++i) EXPECT_EQ(disks[i].number, i);

  const DiskInfo& sda = disks[0];
  EXPECT_EQ(sda.partition_style, 1u);
  EXPECT_EQ(sda.total_bytes, 256 * kMiB);
  EXPECT_EQ(sda.disk_guid, format_guid_braced(test_guid(1)));
  EXPECT_FALSE(sda.mbr_signature);
  ASSERT_EQ(sda.partitions.size(), 3u);
  EXPECT_EQ(sda.partitions[0].number, 1u);
  EXPECT_EQ(sda.partitions[0].offset_bytes, static_cast<int64_t>(kMiB));
  EXPECT_EQ(sda.partitions[0].length_bytes, static_cast<int64_t>(64 * kMiB));
  EXPECT_EQ(sda.partitions[0].style, 1u);
  EXPECT_EQ(sda.partitions[0].partition_guid, format_guid_braced(test_guid(2)));
  EXPECT_EQ(sda.partitions[0].type, u"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}");
  EXPECT_EQ(sda.partitions[0].name, long_name);
  EXPECT_EQ(sda.partitions[1].partition_guid, u"");
  EXPECT_EQ(sda.partitions[1].type, u"{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}");
  EXPECT_EQ(sda.partitions[1].name, u"EFI");
  EXPECT_EQ(sda.partitions[2].number, 4u);

  const DiskInfo& sdb = disks[1];
  EXPECT_EQ(sdb.partition_style, 0u);
  EXPECT_EQ(sdb.mbr_signature, 0x12345678u);
  EXPECT_TRUE(sdb.disk_guid.empty());
  ASSERT_EQ(sdb.partitions.size(), 2u);
  EXPECT_EQ(sdb.partitions[0].type, u"0x07");
  EXPECT_EQ(sdb.partitions[0].offset_bytes, 2048 * 512);
  EXPECT_EQ(sdb.partitions[1].type, u"0x83");
  EXPECT_EQ(sdb.partitions[1].number, 2u);
  EXPECT_TRUE(sdb.partitions[1].partition_guid.empty());
  EXPECT_TRUE(sdb.partitions[1].name.empty());
  EXPECT_FALSE(disks[2].mbr_signature);
  EXPECT_EQ(disks[2].partitions.size(), 1u);

  const DiskInfo& missing = disks[3];
  EXPECT_EQ(missing.query_error, u"The system cannot find the file specified.");
  EXPECT_FALSE(missing.total_bytes);
  EXPECT_TRUE(missing.partitions.empty());

  // The system disk holds a file system and no partition table.
  const DiskInfo& vda = disks[4];
  EXPECT_EQ(vda.partition_style, 2u);
  EXPECT_TRUE(vda.partitions.empty());
  EXPECT_TRUE(vda.query_error.empty());
  EXPECT_EQ(vda.total_bytes, 8ull << 30);
}

// A disk whose length or number cannot be read keeps its own error; the others answer as before.
// One without a number comes after those with one, and its volume is named by its kernel name.
TEST_F(DiskInventoryTest, ADiskWhoseSizeOrNumberCannotBeReadCarriesItsOwnError) {
  machine.add_gpt_disk("sda", 8, 0, one_partition_disk());
  machine.add_gpt_partitions("sda", 8, 0, one_partition_disk());
  machine.add_disk("sdb", 8, 16, 64 * kMiB);
  test::write_host_file(machine.sysfs("sdb") + "/size", "lots\n");
  machine.add_disk("sdc", 8, 32, 64 * kMiB);
  std::filesystem::remove(machine.sysfs("sdc") + "/dev");

  const std::vector<DiskInfo> disks = list_disks();
  ASSERT_EQ(disks.size(), 4u);
  EXPECT_EQ(disks[0].partitions.size(), 1u);
  EXPECT_TRUE(disks[0].query_error.empty());
  EXPECT_EQ(disks[1].query_error, u"The data is invalid.");
  EXPECT_FALSE(disks[1].total_bytes);
  EXPECT_EQ(disks[2].total_bytes, 8ull << 30);  // vda
  EXPECT_TRUE(disks[2].query_error.empty());
  EXPECT_EQ(disks[3].query_error, u"The system cannot find the file specified.");

  std::map<std::u16string, std::u16string> errors;
  for (const VolumeInfo& volume : list_volumes()) errors[volume.guid_path] = volume.query_error;
  EXPECT_EQ(errors,
            (std::map<std::u16string, std::u16string>{
                {volume_path(2) + u"\\", u""},
                // Named by its kernel name: Data2 1, then the name's FNV-1a hash.
                {u"\\\\?\\Volume{6B6F7276-0001-0000-8237-94195CDE3B63}\\",
                 u"The system cannot find the file specified."},
                {u"\\\\?\\Volume{6B6F7276-0000-0000-0000-000800000010}\\", u"The data is invalid."},
                {u"\\\\?\\Volume{6B6F7276-0000-0000-0000-00FD00000000}\\", u""}}));
}

TEST_F(DiskInventoryTest, ALayoutLongerThanTheFirstAnswerIsAskedAgain) {
  GptDisk gpt;
  gpt.disk_guid = test_guid(1);
  gpt.size_bytes = 256 * kMiB;
  for (uint32_t i = 0; i < 128; ++i) gpt.slots.push_back(basic_data(10 + i, (i + 1) * kMiB, kMiB));
  machine.add_gpt_disk("sda", 8, 0, gpt);
  const std::vector<DiskInfo> disks = list_disks();
  ASSERT_EQ(disks[0].partitions.size(), 128u);
  EXPECT_EQ(disks[0].partitions[127].number, 128u);
  EXPECT_TRUE(disks[0].query_error.empty());
}

}  // namespace
}  // namespace korven::test
