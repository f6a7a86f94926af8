#include "platform/linux/partition_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/disk_ioctl.h"
#include "tests/support/disk_image_builder.h"
#include "tests/support/temp_dir.h"

namespace korven::test {
namespace {

constexpr uint32_t kSector = 512;

// Two GPTs on one disk that disagree: the primary (disk GUID 1) holds a partition of a single
// sector and another behind it; the backup (disk GUID 7) one partition elsewhere. Which of them
// was read shows in every field.
class PartitionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GptDisk primary;
    primary.disk_guid = test_guid(1);
    primary.size_bytes = 32 * kSector;
    primary.entry_count = 4;
    primary.slots.push_back({kGptBasicData, test_guid(2), 4, 4, u"one sector"});
    primary.slots.push_back({kGptLinuxData, test_guid(3), 5, 28, u"rest"});
    write_gpt_image(dir.host("disk"), primary);
    GptDisk backup = primary;
    backup.disk_guid = test_guid(7);
    backup.slots = {{kGptBasicData, test_guid(8), 10, 20, u"backup"}};
    write_gpt_image(dir.host("other"), backup);
    // The last two sectors: the backup's entry array and header.
    const std::string tail = read_host_file(dir.host("other")).substr(30 * kSector);
    std::string disk = read_host_file(dir.host("disk"));
    disk.replace(30 * kSector, tail.size(), tail);
    write_host_file(dir.host("disk"), disk);
  }

  std::optional<platform::PartitionTable> read(const std::string& image) {
    write_host_file(dir.host("read"), image);
    const int fd = ::open(dir.host("read").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::optional<platform::PartitionTable> table =
        platform::read_partition_table(fd, image.size(), kSector);
    ::close(fd);
    return table;
  }

  TempDir dir;
};

// A partition as the table must give it: its GUID's seed, first sector and length in sectors.
struct Expected {
  uint32_t id;
  int64_t first;
  int64_t sectors;
};

void expect_gpt(const std::optional<platform::PartitionTable>& table, uint32_t disk,
                const std::vector<Expected>& partitions) {
  ASSERT_TRUE(table);
  EXPECT_EQ(table->style, platform::disk_ioctl::kStyleGpt);
  EXPECT_EQ(table->disk_guid, guid_to_bytes(test_guid(disk)));
  ASSERT_EQ(table->entries.size(), partitions.size());
  for (size_t i = 0; i < partitions.size(); ++i) {
    EXPECT_EQ(table->entries[i].id_guid, guid_to_bytes(test_guid(partitions[i].id)));
    EXPECT_EQ(table->entries[i].offset, partitions[i].first * kSector);
    EXPECT_EQ(table->entries[i].length, partitions[i].sectors * kSector);
  }
}

TEST_F(PartitionTableTest, ReadsThePrimaryGptAndTheBackupOnlyWhenThePrimaryFails) {
  std::string disk = read_host_file(dir.host("disk"));
  expect_gpt(read(disk), 1, {{2, 4, 1}, {3, 5, 24}});
  disk[kSector + 8] = 0x7F;  // the primary header's revision: its CRC-32 no longer matches
  expect_gpt(read(disk), 7, {{8, 10, 11}});
}

}  // namespace
}  // namespace korven::test
