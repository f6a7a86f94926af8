// The device records under the host root as any machine may hold them: one sysfs attribute of
// a disk or a partition, or the device manager's record of a partition, replaced by the input,
// then the devices and volumes read. What is read stays consistent, and a record that does not
// say it describes a GPT entry never names a volume.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/utf.h"
#include "fuzz/fuzz_input.h"
#include "platform/linux/block_devices.h"
#include "platform/linux/volume_table.h"
#include "tests/support/disk_image_builder.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_dir.h"

using namespace korven;

namespace {

// A GPT disk "sda" (8:0) with partitions sda1 and sda2 and their device records, whose disk
// node is missing, so the volumes' names come from the records.
struct Machine {
  test::TempDir dir;
  test::FakeMachine machine{dir};
  std::vector<std::string> files;  // what an input may replace
  std::vector<std::string> originals;

  Machine() {
    test::GptDisk gpt;
    gpt.disk_guid = test::test_guid(1);
    gpt.size_bytes = 64 * 1024 * 1024;
    gpt.slots.push_back({test::kGptBasicData, test::test_guid(2), 2048, 10239, u"one"});
    gpt.slots.push_back({test::kGptLinuxData, test::test_guid(3), 10240, 20479, u"two"});
    machine.add_gpt_disk("sda", 8, 0, gpt);
    machine.add_gpt_partitions("sda", 8, 0, gpt);
    std::filesystem::remove(machine.node("sda"));
    const std::string udev = machine.root() + "/run/udev/data/";
    std::filesystem::create_directories(udev);
    test::write_host_file(udev + "b8:1", "E:ID_PART_ENTRY_SCHEME=gpt\nE:ID_PART_ENTRY_UUID=" +
                                             utf16_to_utf8(guid_text(test::test_guid(2), false)) +
                                             "\n");
    test::write_host_file(udev + "b8:2", "E:ID_PART_ENTRY_SCHEME=gpt\n");
    files = {udev + "b8:1", udev + "b8:2"};
    for (const char* name :
         {"dev", "size", "removable", "queue/logical_block_size", "queue/physical_block_size"}) {
      files.push_back(machine.sysfs("sda") + "/" + name);
    }
    for (const char* name : {"dev", "size", "start", "partition"}) {
      files.push_back(machine.sysfs("sda1") + "/" + name);
    }
    for (const std::string& file : files) originals.push_back(test::read_host_file(file));
  }
};

bool is_record_guid(const Guid& guid) {
  return guid.data1 != 0x6B6F7276;
}

}  // namespace

// Input: which file to replace, then its new bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Machine host;
  fuzz::InputReader in(data, size);
  const size_t which = in.u8() % host.files.size();
  const std::vector<uint8_t> bytes = in.rest();
  const std::string text(bytes.begin(), bytes.end());
  test::write_host_file(host.files[which], text);

  if (const auto devices = platform::read_block_devices()) {
    // Disks by device number, then those whose number could not be read, by name.
    uint64_t previous = 0;
    const platform::BlockDevice* unnumbered = nullptr;
    for (size_t i = 0; i < devices->disks.size(); ++i) {
      const platform::BlockDevice* disk = devices->find(devices->disks[i]);
      FUZZ_CHECK(disk != nullptr && disk->kind == platform::BlockDevice::Kind::disk);
      FUZZ_CHECK(devices->disk_number(disk->name) == i);
      FUZZ_CHECK(disk->attribute_error != 0 || disk->size_bytes != 0);
      if (!disk->numbered) {
        FUZZ_CHECK(disk->attribute_error != 0 && disk->major == 0 && disk->minor == 0);
        FUZZ_CHECK(unnumbered == nullptr || disk->name > unnumbered->name);
        unnumbered = disk;
        continue;
      }
      FUZZ_CHECK(unnumbered == nullptr);
      const uint64_t number = uint64_t{disk->major} << 32 | disk->minor;
      FUZZ_CHECK(i == 0 || number > previous);
      previous = number;
    }
    for (const platform::BlockDevice& device : devices->devices) {
      if (device.kind != platform::BlockDevice::Kind::partition) continue;
      const platform::BlockDevice* disk = devices->find(device.disk);
      FUZZ_CHECK(disk != nullptr && disk->kind == platform::BlockDevice::Kind::disk);
    }
  }

  if (const auto table = platform::read_volume_table()) {
    for (const platform::Volume& volume : table->volumes) {
      FUZZ_CHECK(volume.guid_path == u"\\\\?\\Volume" + guid_text(volume.guid, true) + u"\\");
      const platform::Volume* found = table->find_guid_path(volume.guid_path);
      FUZZ_CHECK(found == nullptr || found == &volume);
      // Only a record of a GPT entry names a partition's volume.
      if (which == 0 && volume.device.name == "sda1" && is_record_guid(volume.guid)) {
        FUZZ_CHECK(text.find("E:ID_PART_ENTRY_SCHEME=gpt") != std::string::npos);
      }
    }
  }

  test::write_host_file(host.files[which], host.originals[which]);
  return 0;
}
