#ifndef KORVEN_TESTS_SUPPORT_FAKE_MACHINE_H_
#define KORVEN_TESTS_SUPPORT_FAKE_MACHINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/disk_image_builder.h"
#include "tests/support/temp_dir.h"

namespace korven::test {

// A machine of disks, partitions, mounts, swap areas and stand-in registry values under a
// TempDir's host root (sys, dev, proc and etc), which the disk and volume layer then reads
// instead of the host's own. Device nodes are sparse files: a disk's node holds its partition
// table, a partition's node is a file of the partition's size of its own.
//
// It starts with a system disk "vda" (device 253:0, 8 GiB, no partitions) whose whole-disk
// volume is mounted at "/", so the Windows directory resolves to it.
class FakeMachine {
 public:
  explicit FakeMachine(const TempDir& dir);

  struct DiskOptions {
    uint32_t logical_sector = 512;
    uint32_t physical_sector = 4096;
    bool removable = false;
  };

  // Adds a disk of `size` bytes whose node holds `gpt` (sector and size taken from it).
  void add_gpt_disk(const std::string& name, uint32_t major, uint32_t minor, const GptDisk& gpt,
                    DiskOptions options);
  void add_gpt_disk(const std::string& name, uint32_t major, uint32_t minor, const GptDisk& gpt) {
    add_gpt_disk(name, major, minor, gpt, DiskOptions{gpt.sector, 4096, false});
  }
  // Adds a disk whose node is a sparse file of `size` bytes (write a table into node(name)).
  void add_disk(const std::string& name, uint32_t major, uint32_t minor, uint64_t size,
                DiskOptions options);
  void add_disk(const std::string& name, uint32_t major, uint32_t minor, uint64_t size) {
    add_disk(name, major, minor, size, DiskOptions{});
  }
  // Adds the kernel's view of a partition of `disk`, and its node (a sparse file of `size`).
  void add_partition(const std::string& disk, const std::string& name, uint32_t number,
                     uint32_t major, uint32_t minor, uint64_t start, uint64_t size);
  // Adds the kernel's view of each used GPT slot of `gpt` as partitions "<disk>1", ... (numbers
  // slot + 1, minors minor + slot + 1).
  void add_gpt_partitions(const std::string& disk, uint32_t major, uint32_t minor,
                          const GptDisk& gpt);
  // Adds a device built from `slaves`.
  void add_stacked(const std::string& name, uint32_t major, uint32_t minor, uint64_t size,
                   const std::vector<std::string>& slaves);

  // Mounts (in the mount table only) the device at a host folder, created if needed.
  void add_mount(uint32_t major, uint32_t minor, const std::string& host_folder,
                 const std::string& fs_type = "ext4", const std::string& source = "");
  // Replaces the mount table with "/" on vda only.
  void reset_mounts();

  // Writes <proc>/swaps with these lines after the column titles.
  void set_swaps(const std::vector<std::string>& lines);
  // Writes a stand-in registry value of the memory-management key, one string per line, or
  // removes it.
  void set_page_file_value(const std::string& value, const std::vector<std::string>& lines);
  void remove_page_file_value(const std::string& value);

  // Makes the drive table: each letter (lower case) linked to a host folder.
  void set_drives(const std::vector<std::pair<char, std::string>>& drives);

  std::string node(const std::string& name) const { return root_ + "/dev/" + name; }
  std::string sysfs(const std::string& name) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::vector<std::string> mount_lines_;
  std::vector<std::pair<std::string, std::string>> partition_parent_;
  void write_mounts();
  std::string page_file_value(const std::string& value) const;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_FAKE_MACHINE_H_
