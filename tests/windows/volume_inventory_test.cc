#include "windows/volume_inventory.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "common/utf.h"
#include "platform/volume_api.h"
#include "tests/windows/raw_machine.h"
#include "windows/disk_inventory.h"

namespace korven::test {
namespace {

class VolumeInventoryTest : public RawMachine {
 protected:
  // sdb: three basic-data partitions (ids 2, 3, 4); sdc: a removable disk with one (id 5); a
  // stacked volume over sdb2 and sdc1.
  void SetUp() override {
    GptDisk sdb = one_partition_disk(16 * kMiB);
    sdb.slots.push_back(basic_data(3, 20 * kMiB, 16 * kMiB));
    sdb.slots.push_back(basic_data(4, 40 * kMiB, 16 * kMiB));
    add_member_disk(sdb);
    std::filesystem::remove(machine.node("sdb3"));
    GptDisk sdc = one_partition_disk(16 * kMiB);
    sdc.disk_guid = test_guid(6);
    sdc.slots[0].id = test_guid(5);
    machine.add_gpt_disk("sdc", 8, 32, sdc, {512, 4096, true});
    machine.add_gpt_partitions("sdc", 8, 32, sdc);
    machine.add_stacked("dm-0", 252, 0, 32 * kMiB, {"sdb2", "sdc1"});
    machine.add_mount(8, 17, dir.host("a"), "ext4");
    machine.add_mount(8, 33, dir.host("b"), "vfat");
  }

  std::map<std::u16string, VolumeInfo> by_path(const std::vector<VolumeInfo>& volumes) {
    std::map<std::u16string, VolumeInfo> map;
    for (const VolumeInfo& v : volumes) map[v.guid_path] = v;
    return map;
  }
  static std::u16string guid_path(uint32_t seed) { return volume_path(seed) + u"\\"; }
  static constexpr const char16_t* kVda = u"\\\\?\\Volume{6B6F7276-0000-0000-0000-00FD00000000}\\";
  static constexpr const char16_t* kDm0 = u"\\\\?\\Volume{6B6F7276-0000-0000-0000-00FC00000000}\\";
};

TEST_F(VolumeInventoryTest, ListsEveryVolumeSortedWithWhatCanBeLearnt) {
  const std::vector<VolumeInfo> volumes = list_volumes();
  ASSERT_EQ(volumes.size(), 6u);
  EXPECT_TRUE(std::is_sorted(volumes.begin(), volumes.end(),
                             [](auto& a, auto& b) { return a.guid_path < b.guid_path; }));
  auto all = by_path(volumes);

  const VolumeInfo& root = all.at(kVda);
  EXPECT_EQ(root.mount_paths, std::vector<std::u16string>{u"Z:\\"});
  EXPECT_EQ(root.drive_type, platform::kDriveFixed);
  EXPECT_EQ(root.file_system, u"ext4");
  EXPECT_TRUE(root.label.empty());
  EXPECT_TRUE(root.total_bytes && root.free_bytes);
  EXPECT_EQ(root.disk_number, 2u);
  EXPECT_EQ(root.extent_count, 1u);
  EXPECT_FALSE(root.partition_number);

  const VolumeInfo& a = all.at(guid_path(2));
  EXPECT_EQ(a.mount_paths, std::vector<std::u16string>{dir.win("a") + u"\\"});
  EXPECT_EQ(a.file_system, u"ext4");
  EXPECT_EQ(a.disk_number, 0u);
  EXPECT_EQ(a.partition_number, 1u);
  EXPECT_TRUE(a.query_error.empty());

  // Not mounted: no mount paths, no file system, no sizes; the drive type comes from the GUID
  // path.
  const VolumeInfo& unmounted = all.at(guid_path(3));
  EXPECT_TRUE(unmounted.mount_paths.empty());
  EXPECT_EQ(unmounted.drive_type, platform::kDriveFixed);
  EXPECT_TRUE(unmounted.file_system.empty());
  EXPECT_FALSE(unmounted.total_bytes);
  EXPECT_EQ(unmounted.partition_number, 2u);
  EXPECT_EQ(unmounted.extent_count, 1u);

  EXPECT_EQ(all.at(guid_path(4)).query_error, u"The system cannot find the file specified.");
  EXPECT_FALSE(all.at(guid_path(4)).disk_number);

  const VolumeInfo& removable = all.at(guid_path(5));
  EXPECT_EQ(removable.drive_type, platform::kDriveRemovable);
  EXPECT_EQ(removable.file_system, u"vfat");
  EXPECT_EQ(removable.disk_number, 1u);

  const VolumeInfo& spanned = all.at(kDm0);
  EXPECT_EQ(spanned.extent_count, 2u);
  EXPECT_FALSE(spanned.disk_number);
  EXPECT_FALSE(spanned.partition_number);
}

TEST_F(VolumeInventoryTest, DriveLettersAreMountPathsOfTheVolumeTheirFolderLiesOn) {
  machine.set_drives({{'z', "/"}, {'d', dir.host("a")}, {'e', dir.host("a")}});
  auto all = by_path(list_volumes());
  EXPECT_EQ(all.at(guid_path(2)).mount_paths, (std::vector<std::u16string>{u"D:\\", u"E:\\"}));
  EXPECT_EQ(all.at(kVda).mount_paths, std::vector<std::u16string>{u"Z:\\"});
  EXPECT_EQ(all.at(guid_path(5)).mount_paths, std::vector<std::u16string>{dir.win("b") + u"\\"});

  machine.set_drives({{'d', dir.host("a")}});  // no drive reaches the other folders
  all = by_path(list_volumes());
  EXPECT_TRUE(all.at(guid_path(5)).mount_paths.empty());
  EXPECT_TRUE(all.at(kVda).mount_paths.empty());
}

// A caller that may not open the disk nodes sees the names a privileged caller sees, from the
// device manager's records; a partition no record names a GPT GUID for keeps the derived name.
TEST_F(VolumeInventoryTest, NamesDoNotDependOnTheRightToOpenTheDisk) {
  // The records write GUIDs in lower case.
  auto record_of = [](uint32_t seed) {
    std::string text = utf16_to_utf8(guid_text(seed));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string records = dir.host_root() + "/run/udev/data";
  std::filesystem::create_directories(records);
  write_host_file(records + "/b8:17",
                  "S:disk/by-partuuid/x\nE:ID_PART_ENTRY_SCHEME=gpt\n"
                  "E:ID_PART_ENTRY_UUID=" +
                      record_of(2) + "\n");
  write_host_file(records + "/b8:18",
                  "E:ID_PART_ENTRY_SCHEME=dos\nE:ID_PART_ENTRY_UUID=" + record_of(3) + "\n");
  write_host_file(records + "/b8:19", "E:ID_PART_ENTRY_SCHEME=gpt\nE:ID_PART_ENTRY_UUID=bad\n");
  std::filesystem::remove(machine.node("sdb"));

  auto all = by_path(list_volumes());
  EXPECT_EQ(all.count(guid_path(2)), 1u);
  EXPECT_EQ(all.count(guid_path(3)), 0u);
  EXPECT_EQ(all.count(u"\\\\?\\Volume{6B6F7276-0000-0000-0000-000800000012}\\"), 1u);
  EXPECT_EQ(all.count(u"\\\\?\\Volume{6B6F7276-0000-0000-0000-000800000013}\\"), 1u);
  EXPECT_EQ(all.count(guid_path(5)), 1u);  // its disk still opens
}

// Partitions whose numbers cannot be read (0:0) while their disk's table cannot be read either
// keep names of their own: no record is looked up by a number they do not have, which would
// give each of them the one GUID recorded for 0:0.
TEST_F(VolumeInventoryTest, PartitionsWithoutNumbersTakeNoRecordedName) {
  const std::string records = dir.host_root() + "/run/udev/data";
  std::filesystem::create_directories(records);
  write_host_file(records + "/b0:0",
                  "E:ID_PART_ENTRY_SCHEME=gpt\n"
                  "E:ID_PART_ENTRY_UUID=11111111-2222-3333-4444-555555555555\n");
  std::filesystem::remove(machine.sysfs("sdb1") + "/dev");
  std::filesystem::remove(machine.sysfs("sdb2") + "/dev");
  write_host_file(machine.sysfs("sdb") + "/size", "junk");

  std::vector<std::u16string> paths;
  for (const VolumeInfo& v : list_volumes()) paths.push_back(v.guid_path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
  EXPECT_EQ(std::count(paths.begin(), paths.end(),
                       u"\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\"),
            0);
}

// Whatever lies under the host root, the listings end and stay inside it: a FIFO where a disk
// node, a device manager's record or a sysfs attribute should be would hang a blocking open, a
// link to an endless device as a record would fill memory, and a device name that reads as
// a path out of the device folder would have another file opened and parsed as a disk.
TEST_F(VolumeInventoryTest, WhatLiesUnderTheHostRootCannotHangTheListingsOrLeadOutOfIt) {
  const std::string records = dir.host_root() + "/run/udev/data";
  std::filesystem::create_directories(records);
  std::filesystem::remove(machine.node("sdb"));
  ASSERT_EQ(::mkfifo(machine.node("sdb").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((records + "/b8:17").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", records + "/b8:18");
  const std::string attribute = machine.sysfs("sdc") + "/queue/logical_block_size";
  std::filesystem::remove(attribute);
  ASSERT_EQ(::mkfifo(attribute.c_str(), 0600), 0);
  machine.add_disk("..!outside", 8, 48, 64 * kMiB);
  machine.add_partition("sdc", "..!..!y", 2, 8, 34, 40 * kMiB, 8 * kMiB);

  auto all = by_path(list_volumes());
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(all.count(guid_path(2)), 0u);  // its disk and its record cannot be read
  EXPECT_EQ(all.count(u"\\\\?\\Volume{6B6F7276-0000-0000-0000-000800000011}\\"), 1u);
  EXPECT_EQ(all.count(u"\\\\?\\Volume{6B6F7276-0000-0000-0000-000800000012}\\"), 1u);
  EXPECT_EQ(all.count(guid_path(5)), 1u);

  const std::vector<DiskInfo> disks = list_disks();
  ASSERT_EQ(disks.size(), 3u);  // sdb, sdc, vda
  EXPECT_FALSE(disks[0].query_error.empty());
  EXPECT_TRUE(disks[1].query_error.empty());
  EXPECT_EQ(disks[1].partitions.size(), 1u);
}

TEST_F(VolumeInventoryTest, NoVolumesIsAFailedEnumeration) {
  std::filesystem::remove_all(machine.root() + "/sys/block");
  std::filesystem::create_directories(machine.root() + "/sys/block");
  EXPECT_THROW(
      {
        try {
          list_volumes();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "cannot enumerate Windows volumes");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace korven::test
