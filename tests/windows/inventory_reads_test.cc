// What one inventory reads of the machine tree: the device folder, the mount table and each
// disk's node, counted from outside as the kernel reports the opens (inotify).
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host_view.h"
#include "tests/windows/raw_machine.h"
#include "windows/disk_inventory.h"
#include "windows/volume_inventory.h"

namespace korven::test {
namespace {

// Counts the opens of watched files and folders (a folder's own opens, as a listing makes).
class OpenCounter {
 public:
  OpenCounter() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenCounter() { ::close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  void watch(const std::string& path) {
    // Closes are watched as well: the kernel merges an event into the one before it when they
    // are alike and unread, so only an open with a close between counts apart.
    const int wd = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
    ASSERT_GE(wd, 0) << path;
    paths_[wd] = path;
  }

  // The opens of each watched path since the last call.
  std::map<std::string, int> take() {
    std::map<std::string, int> counts;
    for (const auto& [wd, path] : paths_) counts[path] = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A folder's watch also reports opens of what it holds, which carry a name.
        if (event->len == 0 && (event->mask & IN_OPEN) != 0) ++counts[paths_[event->wd]];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return counts;
  }

 private:
  int fd_;
  std::map<int, std::string> paths_;
};

// A machine of `GetParam()` disks besides the system disk.
class InventoryReadsTest : public RawMachine, public ::testing::WithParamInterface<int> {
 protected:
  // Disks sd<letter> with two partitions each, the first mounted and a drive's folder.
  void SetUp() override {
    const int count = GetParam();
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string("sd") + static_cast<char>('b' + i);
      const auto major = static_cast<uint32_t>(8 + i);
      GptDisk gpt = one_partition_disk(16 * kMiB);
      gpt.disk_guid = test_guid(100 + static_cast<uint32_t>(i));
      gpt.slots[0].id = test_guid(200 + static_cast<uint32_t>(2 * i));
      gpt.slots.push_back(basic_data(201 + static_cast<uint32_t>(2 * i), 20 * kMiB, 16 * kMiB));
      machine.add_gpt_disk(name, major, 0, gpt);
      machine.add_gpt_partitions(name, major, 0, gpt);
      const std::string folder = dir.host("mnt-" + name);
      machine.add_mount(major, 1, folder);
      drives.emplace_back(static_cast<char>('d' + i), folder);
      disks.push_back(name);
    }
    machine.set_drives(drives);
  }

  std::vector<std::string> disks;
  std::vector<std::pair<char, std::string>> drives;
};

// The device folder is listed and the mount table read once per inventory, and each disk's node
// opened twice (its table for the volumes' names, its layout), however many disks and volumes
// there are; the volumes still carry what each query tells.
TEST_P(InventoryReadsTest, OneInventoryReadsTheTablesOnceAndEachDiskTwice) {
  const auto count = static_cast<size_t>(GetParam());
  OpenCounter opens;
  opens.watch(machine.root() + "/sys/block");
  opens.watch(machine.root() + "/proc/self/mountinfo");
  for (const std::string& disk : disks) opens.watch(machine.node(disk));
  std::vector<DiskInfo> listed;
  std::vector<VolumeInfo> volumes;
  {
    const platform::HostViewScope call;
    listed = list_disks();
    volumes = list_volumes();
  }
  const std::map<std::string, int> counts = opens.take();
  EXPECT_EQ(counts.at(machine.root() + "/sys/block"), 1);
  EXPECT_EQ(counts.at(machine.root() + "/proc/self/mountinfo"), 1);
  for (const std::string& disk : disks) EXPECT_EQ(counts.at(machine.node(disk)), 2) << disk;

  ASSERT_EQ(listed.size(), count + 1);
  ASSERT_EQ(volumes.size(), 2 * count + 1);
  size_t lettered = 0, numbered = 0;
  for (const VolumeInfo& volume : volumes) {
    EXPECT_TRUE(volume.query_error.empty());
    EXPECT_EQ(volume.extent_count, 1u);
    numbered += volume.partition_number.has_value();
    if (!volume.mount_paths.empty()) {
      EXPECT_EQ(volume.file_system, u"ext4");
      ++lettered;
    }
  }
  EXPECT_EQ(lettered, count);
  EXPECT_EQ(numbered, 2 * count);
}

INSTANTIATE_TEST_SUITE_P(Disks, InventoryReadsTest, ::testing::Values(1, 4));

}  // namespace
}  // namespace korven::test
