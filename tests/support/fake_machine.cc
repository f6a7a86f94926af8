#include "tests/support/fake_machine.h"

#include <filesystem>
#include <stdexcept>

namespace korven::test {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  write_host_file(path, text);
}

std::string device_text(uint32_t major, uint32_t minor) {
  return std::to_string(major) + ":" + std::to_string(minor) + "\n";
}

}  // namespace

FakeMachine::FakeMachine(const TempDir& dir) : root_(dir.host_root()) {
  for (const char* folder : {"sys/block", "dev", "proc/self", "etc"}) {
    fs::create_directories(root_ + "/" + folder);
  }
  add_disk("vda", 253, 0, 8ull << 30);
  reset_mounts();
}

std::string FakeMachine::sysfs(const std::string& name) const {
  for (const auto& [part, disk] : partition_parent_) {
    if (part == name) return root_ + "/sys/block/" + disk + "/" + name;
  }
  return root_ + "/sys/block/" + name;
}

void FakeMachine::add_disk(const std::string& name, uint32_t major, uint32_t minor, uint64_t size,
                           DiskOptions options) {
  const std::string folder = root_ + "/sys/block/" + name;
  put(folder + "/dev", device_text(major, minor));
  put(folder + "/size", std::to_string(size / 512) + "\n");
  put(folder + "/removable", options.removable ? "1\n" : "0\n");
  put(folder + "/queue/logical_block_size", std::to_string(options.logical_sector) + "\n");
  put(folder + "/queue/physical_block_size", std::to_string(options.physical_sector) + "\n");
  make_sparse_file(node(name), size);
}

void FakeMachine::add_gpt_disk(const std::string& name, uint32_t major, uint32_t minor,
                               const GptDisk& gpt, DiskOptions options) {
  add_disk(name, major, minor, gpt.size_bytes, options);
  write_gpt_image(node(name), gpt);
}

void FakeMachine::add_partition(const std::string& disk, const std::string& name, uint32_t number,
                                uint32_t major, uint32_t minor, uint64_t start, uint64_t size) {
  const std::string folder = root_ + "/sys/block/" + disk + "/" + name;
  put(folder + "/partition", std::to_string(number) + "\n");
  put(folder + "/start", std::to_string(start / 512) + "\n");
  put(folder + "/size", std::to_string(size / 512) + "\n");
  put(folder + "/dev", device_text(major, minor));
  make_sparse_file(node(name), size);
  partition_parent_.emplace_back(name, disk);
}

void FakeMachine::add_gpt_partitions(const std::string& disk, uint32_t major, uint32_t minor,
                                     const GptDisk& gpt) {
  for (size_t i = 0; i < gpt.slots.size(); ++i) {
    const GptPartition& p = gpt.slots[i];
    if (p.type.is_zero()) continue;
    const uint32_t number = static_cast<uint32_t>(i + 1);
    add_partition(disk, disk + std::to_string(number), number, major, minor + number,
                  p.first_lba * gpt.sector, (p.last_lba - p.first_lba + 1) * gpt.sector);
  }
}

void FakeMachine::add_stacked(const std::string& name, uint32_t major, uint32_t minor,
                              uint64_t size, const std::vector<std::string>& slaves) {
  const std::string folder = root_ + "/sys/block/" + name;
  put(folder + "/dev", device_text(major, minor));
  put(folder + "/size", std::to_string(size / 512) + "\n");
  fs::create_directories(folder + "/slaves");
  for (const std::string& slave : slaves) put(folder + "/slaves/" + slave, "");
  make_sparse_file(node(name), size);
}

void FakeMachine::add_mount(uint32_t major, uint32_t minor, const std::string& host_folder,
                            const std::string& fs_type, const std::string& source) {
  fs::create_directories(host_folder);
  const size_t id = 100 + mount_lines_.size();
  mount_lines_.push_back(std::to_string(id) + " 1 " + std::to_string(major) + ":" +
                         std::to_string(minor) + " / " + host_folder + " rw,relatime shared:1 - " +
                         fs_type + " " + (source.empty() ? "/dev/fake" : source) + " rw");
  write_mounts();
}

void FakeMachine::reset_mounts() {
  mount_lines_ = {"1 0 253:0 / / rw,relatime shared:1 - ext4 /dev/vda rw"};
  write_mounts();
}

void FakeMachine::write_mounts() {
  std::string text;
  for (const std::string& line : mount_lines_) text += line + "\n";
  put(root_ + "/proc/self/mountinfo", text);
}

void FakeMachine::set_swaps(const std::vector<std::string>& lines) {
  std::string text = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
  for (const std::string& line : lines) text += line + "\n";
  put(root_ + "/proc/swaps", text);
}

std::string FakeMachine::page_file_value(const std::string& value) const {
  return root_ +
         "/etc/korven/registry/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/"
         "Session Manager/Memory Management/" +
         value;
}

void FakeMachine::set_page_file_value(const std::string& value,
                                      const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  put(page_file_value(value), text);
}

void FakeMachine::remove_page_file_value(const std::string& value) {
  fs::remove(page_file_value(value));
}

void FakeMachine::set_drives(const std::vector<std::pair<char, std::string>>& drives) {
  const std::string table = root_ + "/dosdevices";
  fs::remove_all(table);
  fs::create_directories(table);
  for (const auto& [letter, target] : drives) {
    fs::create_directory_symlink(target, table + "/" + std::string(1, letter) + ":");
  }
}

}  // namespace korven::test
