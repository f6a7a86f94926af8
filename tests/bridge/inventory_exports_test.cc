#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bridge/json_writer.h"
#include "bridge_test_util.h"
#include "engine/layout/format_layout.h"
#include "platform/elevation.h"
#include "tests/support/disk_image_builder.h"
#ifndef _WIN32
#include "tests/support/fake_machine.h"
#endif
#include "tests/support/temp_dir.h"
#include "windows/guid.h"

namespace korven {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::call_export;
using test::error_document;

constexpr uint64_t kMiB = 1048576;

std::string js(std::u16string_view text) {
  std::string doc;
  append_json_string(doc, text);
  return doc;
}

// The inventory and the default scan roots need the Linux stand-in's machine tree of disks and
// volumes: Wine has no disks or partitions behind its drives.
#ifndef _WIN32

// A temporary folder over a stand-in machine: the system disk vda mounted at "/", and what each
// test adds.
class InventoryExports : public ::testing::Test {
 protected:
  void TearDown() override { platform::set_token_elevation_for_testing(std::nullopt); }

  Answer inventory() {
    return call_export([](char** out) { return korven_bridge_inventory(out); });
  }

  // A 256 MiB GPT disk of GUID 1 with one 64 MiB basic-data partition of GUID 2 named `name`.
  static test::GptDisk gpt_disk(const std::u16string& name) {
    test::GptDisk gpt;
    gpt.disk_guid = test::test_guid(1);
    gpt.size_bytes = 256 * kMiB;
    test::GptPartition slot;
    slot.type = test::kGptBasicData;
    slot.id = test::test_guid(2);
    slot.first_lba = kMiB / 512;
    slot.last_lba = 65 * kMiB / 512 - 1;
    slot.name = name;
    gpt.slots.push_back(slot);
    return gpt;
  }

  test::TempDir dir_;
  test::FakeMachine machine_{dir_};
};

TEST_F(InventoryExports, OnlyAFailedEnumerationFailsTheCall) {
  // Without any block device there is no volume to enumerate: the one kind of failure that is
  // not a record's query error.
  fs::remove_all(machine_.root() + "/sys/block/vda");
  Answer answer = inventory();
  EXPECT_EQ(answer.code, 1);
  EXPECT_EQ(answer.document, error_document("cannot enumerate Windows volumes"));
  EXPECT_EQ(korven_bridge_inventory(nullptr), 1);
}

TEST_F(InventoryExports, DisksWithLayoutsOrFailuresAndVolumesInKeyOrder) {
  machine_.add_disk("sda", 8, 0, 64 * kMiB);
  test::write_mbr_image(machine_.node("sda"), 64 * kMiB, 0x12345678, {{7, true, 2048, 4096}});
  machine_.add_gpt_disk("sdb", 8, 16, gpt_disk(u"Tab\there"));
  machine_.add_disk("sdc", 8, 32, 64 * kMiB);
  fs::remove(machine_.node("sdc"));
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(0));

  Answer answer = inventory();
  ASSERT_EQ(answer.code, 0);
  const std::string& doc = *answer.document;
  EXPECT_TRUE(doc.starts_with(
      "{\"disks\":[{\"number\":0,\"totalBytes\":67108864,\"partitionStyle\":0,\"diskGuid\":\"\","
      "\"mbrSignature\":305419896,\"queryError\":\"\",\"partitions\":[{\"number\":1,"
      "\"offsetBytes\":1048576,\"lengthBytes\":2097152,\"style\":0,\"partitionGuid\":\"\","
      "\"type\":\"0x07\",\"name\":\"\"}]},"
      "{\"number\":1,\"totalBytes\":268435456,\"partitionStyle\":1,\"diskGuid\":" +
      js(format_guid_braced(test::test_guid(1))) +
      ",\"mbrSignature\":null,\"queryError\":\"\",\"partitions\":[{\"number\":1,"
      "\"offsetBytes\":1048576,\"lengthBytes\":67108864,\"style\":1,\"partitionGuid\":" +
      js(format_guid_braced(test::test_guid(2))) +
      ",\"type\":\"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}\",\"name\":\"Tab\\there\"}]},"
      "{\"number\":2,\"totalBytes\":null,\"partitionStyle\":0,\"diskGuid\":\"\","
      "\"mbrSignature\":null,\"queryError\":\"The system cannot find the file specified.\","
      "\"partitions\":[]},"))
      << doc;
  EXPECT_TRUE(doc.ends_with("],\"partitionElevated\":false}")) << doc;

  // Each volume object has every key in order, with values of its kind.
  const std::string text = "\"(?:[^\"\\\\]|\\\\.)*\"";
  const std::string number = "[0-9]+";
  const std::string optional = "(?:[0-9]+|null)";
  const std::string volume = "\\{\"guidPath\":" + text + ",\"mountPaths\":\\[(?:" + text + "(?:," +
                             text + ")*)?\\],\"label\":" + text + ",\"filesystem\":" + text +
                             ",\"driveType\":" + number + ",\"totalBytes\":" + optional +
                             ",\"freeBytes\":" + optional + ",\"diskNumber\":" + optional +
                             ",\"partitionNumber\":" + optional + ",\"extentCount\":" + number +
                             ",\"queryError\":" + text + "\\}";
  const size_t start = doc.find("],\"volumes\":[");
  const size_t end = doc.rfind("],\"partitionElevated\"");
  ASSERT_NE(start, std::string::npos);
  const std::string volumes = doc.substr(start + 13, end - start - 13);
  // The root file system's volume at least.
  EXPECT_TRUE(std::regex_match(volumes, std::regex(volume + "(?:," + volume + ")*"))) << volumes;
}

// A name the JSON writer cannot write fails its own disk only: the other disk and the volumes
// still answer.
TEST_F(InventoryExports, ADiskWhosePartitionNameIsNotUtf16AnswersWithItsQueryError) {
  // 35 units and the first half of a pair: the field cuts the pair.
  machine_.add_gpt_disk("sda", 8, 0, gpt_disk(std::u16string(35, u'x') + u'\xD83D'));
  machine_.add_disk("sdb", 8, 16, 64 * kMiB);
  test::write_mbr_image(machine_.node("sdb"), 64 * kMiB, 0x12345678, {{7, true, 2048, 4096}});

  Answer answer = inventory();
  ASSERT_EQ(answer.code, 0) << *answer.document;
  const std::string& doc = *answer.document;
  EXPECT_TRUE(doc.starts_with(
      "{\"disks\":[{\"number\":0,\"totalBytes\":268435456,\"partitionStyle\":1,\"diskGuid\":" +
      js(format_guid_braced(test::test_guid(1))) +
      ",\"mbrSignature\":null,\"queryError\":\"Partition 1 has a name that is not valid UTF-16 "
      "text\",\"partitions\":[]},{\"number\":1,\"totalBytes\":67108864,"))
      << doc;
  EXPECT_NE(doc.find("],\"volumes\":[{\"guidPath\":"), std::string::npos) << doc;
}

// The system disk's size or number cannot be read: the disk and its volume answer with the
// error, and the inventory and the default scan answer as a whole, as Windows answers a disk
// whose queries fail.
TEST_F(InventoryExports, ADiskWhoseSizeOrNumberCannotBeReadAnswersWithItsQueryError) {
  const std::string vda = machine_.root() + "/sys/block/vda/";
  struct Case {
    const char* attribute;
    const char* content;  // nullptr: removed; "fifo", "kernel" (a link to a kernel file),
                          // "closed" (no one may read it); else the text it holds
    const char* error;
  };
  const std::vector<Case> cases = {
      {"size", nullptr, "The system cannot find the file specified."},
      {"size", "fifo", "Incorrect function."},
      {"size", "kernel", "Incorrect function."},
      {"size", "closed", "Access is denied."},
      {"size", "16777216 sectors\n", "The data is invalid."},
      {"size", "36028797018963968\n", "The data is invalid."},  // 2^55 sectors: no byte count
      {"size", "99999999999999999999\n", "The data is invalid."},
      {"dev", nullptr, "The system cannot find the file specified."},
      {"dev", "fifo", "Incorrect function."},
      {"dev", "253-0\n", "The data is invalid."},
      {"dev", "253:\n", "The data is invalid."},
  };
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(0));
  for (const Case& c : cases) {
    // The machine's own attributes back first (a FIFO left by the case before is removed, not
    // written to), then the one of this case.
    for (const auto& [attribute, text] : {std::pair{"size", "16777216\n"}, {"dev", "253:0\n"}}) {
      fs::remove(vda + attribute);
      test::write_host_file(vda + attribute, text);
    }
    const std::string path = vda + c.attribute;
    const std::string content = c.content != nullptr ? c.content : "";
    fs::remove(path);
    if (content == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (content == "kernel") {
      fs::create_symlink("/proc/self/status", path);
    } else if (content == "closed") {
      test::write_host_file(path, "16777216\n");
      fs::permissions(path, fs::perms::none);
    } else if (c.content != nullptr) {
      test::write_host_file(path, content);
    }
    const std::string error = c.error;
    const std::string label = std::string(c.attribute) + " " + (c.content ? c.content : "removed");

    auto expect_answers = [&] {
      Answer answer = inventory();
      ASSERT_EQ(answer.code, 0) << label << ": " << *answer.document;
      const std::string& doc = *answer.document;
      EXPECT_TRUE(doc.starts_with(
          "{\"disks\":[{\"number\":0,\"totalBytes\":null,\"partitionStyle\":0,\"diskGuid\":\"\","
          "\"mbrSignature\":null,\"queryError\":\"" +
          error + "\",\"partitions\":[]}],\"volumes\":[{\"guidPath\":"))
          << label << ": " << doc;
      // Its volume still has its mount path and says why it could not be opened.
      EXPECT_NE(doc.find("\"mountPaths\":[\"Z:\\\\\"]"), std::string::npos) << label << ": " << doc;
      EXPECT_TRUE(doc.ends_with(",\"queryError\":\"" + error + "\"}],\"partitionElevated\":false}"))
          << label << ": " << doc;
      EXPECT_EQ(call_export([](char** out) {
                  return korven_bridge_scan_images(nullptr, 0, out);
                }).document,
                "{\"images\":[],\"errors\":[],\"truncated\":false}")
          << label;
    };
    if (content == "closed" && ::geteuid() == 0) {
      // Root reads what no one may read: the machine is asked as another user, who may enter
      // its folders.
      fs::permissions(dir_.host(),
                      fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec,
                      fs::perm_options::add);
      test::expect_within_seconds(20, [&] {
        ASSERT_TRUE(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
        expect_answers();
      });
    } else {
      expect_answers();
    }
  }
}

// Only a device folder is a device: a file, a link to nothing and a link to itself among the
// block devices are no disks, with or without a fault, and change nothing of the answer.
TEST_F(InventoryExports, EntriesThatAreNoDeviceFoldersAreNoDisks) {
  const std::string block = machine_.root() + "/sys/block/";
  const Answer before = inventory();
  ASSERT_EQ(before.code, 0) << *before.document;
  test::write_host_file(block + "README", "16777216\n");
  fs::create_symlink("nowhere", block + "dangling");
  fs::create_symlink("loop", block + "loop");
  const Answer after = inventory();
  ASSERT_EQ(after.code, 0) << *after.document;
  // The free space of the folder the test runs in is the host's, and may change meanwhile.
  const std::regex free_bytes("\"freeBytes\":[0-9]+");
  EXPECT_EQ(std::regex_replace(*after.document, free_bytes, ""),
            std::regex_replace(*before.document, free_bytes, ""));
}

// Each disk whose number cannot be read has a volume of its own, and no such fault of one disk
// changes another's: not two faulty disks, nor a sound disk numbered 0:0, nor a number too large
// for a volume's name, which would stand for another disk's.
TEST_F(InventoryExports, DisksWhoseNumbersCannotBeReadHaveVolumesOfTheirOwn) {
  machine_.add_disk("sda", 0, 0, 64 * kMiB);
  machine_.add_disk("sdb", 8, 16, 64 * kMiB);
  machine_.add_disk("sdc", 8, 32, 64 * kMiB);
  machine_.add_disk("sdd", 8, 48, 64 * kMiB);
  const std::string block = machine_.root() + "/sys/block/";
  fs::remove(block + "sdb/dev");
  fs::remove(block + "sdc/dev");
  fs::remove(block + "sdd/dev");
  test::write_host_file(block + "sdd/dev", "65536:0\n");
  const Answer answer = inventory();
  ASSERT_EQ(answer.code, 0) << *answer.document;
  const std::string& doc = *answer.document;
  const std::regex volume(
      "\\{\"guidPath\":\"([^\"]*)\",[^}]*\"diskNumber\":(null|[0-9]+),[^}]*"
      "\"queryError\":\"([^\"]*)\"\\}");
  std::vector<std::string> paths;
  std::vector<std::string> errors;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), volume); it != std::sregex_iterator();
       ++it) {
    paths.push_back((*it)[1]);
    errors.push_back((*it)[3]);
  }
  ASSERT_EQ(paths.size(), 5u) << doc;
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"", "", "The data is invalid.",
                                              "The system cannot find the file specified.",
                                              "The system cannot find the file specified."}))
      << doc;
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << doc;
}

// A partition whose length or start cannot be read is still a volume, with its mount path and
// the error that stops its queries; the disk keeps its partition, and the default scan still
// finds the images on it.
TEST_F(InventoryExports, APartitionWhoseAttributesCannotBeReadIsAVolumeWithItsQueryError) {
  machine_.add_gpt_disk("sdb", 8, 16, gpt_disk(u""));
  machine_.add_gpt_partitions("sdb", 8, 16, gpt_disk(u""));
  machine_.add_mount(8, 17, dir_.host("vol"));
  fs::create_directories(dir_.host("vol/Korven"));
  const std::u16string image = dir_.win("vol\\Korven\\a.img");
  {
    const char16_t* paths[] = {image.c_str()};
    const uint64_t sizes[] = {minimum_member_size(6)};
    char* out = nullptr;
    ASSERT_EQ(korven_bridge_format_v6(paths, sizes, 1, nullptr, 0, &out), 0);
    korven_bridge_free(out);
  }
  const std::string sdb1 = machine_.sysfs("sdb1") + "/";
  const std::string volume = "\"mountPaths\":[" + js(dir_.win("vol\\")) + "]";
  for (const auto& [attribute, error] :
       {std::pair{"size", "Incorrect function."}, {"start", "The data is invalid."}}) {
    const std::string path = sdb1 + attribute;
    const std::string kept = test::read_host_file(path);
    fs::remove(path);
    if (std::string(attribute) == "size") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      test::write_host_file(path, "2048 sectors\n");
    }
    const Answer answer = inventory();
    ASSERT_EQ(answer.code, 0) << *answer.document;
    const std::string& doc = *answer.document;
    const size_t at = doc.find(volume);
    ASSERT_NE(at, std::string::npos) << attribute << ": " << doc;
    EXPECT_NE(doc.find("\"queryError\":\"" + std::string(error) + "\"}", at), std::string::npos)
        << attribute << ": " << doc;
    // The disk still has partitions: it is no whole-disk volume.
    EXPECT_EQ(doc.find("Volume{6B6F7276-0000-0000-0000-000800000010}"), std::string::npos) << doc;
    const Answer scan =
        call_export([](char** out) { return korven_bridge_scan_images(nullptr, 0, out); });
    EXPECT_NE(scan.document->find(js(image)), std::string::npos)
        << attribute << ": " << *scan.document;
    fs::remove(path);
    test::write_host_file(path, kept);
  }
}

// A disk node that leads to a kernel file is not read as a disk: /proc/kmsg (which root alone
// may open) would block the inventory and take messages out of the kernel log.
TEST_F(InventoryExports, ADiskNodeThatLeadsToAKernelFileIsNotRead) {
  for (const char* file : {"/proc/self/status", "/proc/kmsg"}) {
    fs::remove(machine_.node("vda"));
    fs::create_symlink(file, machine_.node("vda"));
    test::expect_within_seconds(20, [&] {
      Answer answer = inventory();
      ASSERT_EQ(answer.code, 0) << file;
      EXPECT_TRUE(answer.document->starts_with(
          "{\"disks\":[{\"number\":0,\"totalBytes\":8589934592,\"partitionStyle\":0,"
          "\"diskGuid\":\"\",\"mbrSignature\":null,\"queryError\":\"Incorrect function.\","
          "\"partitions\":[]}],"))
          << file << ": " << *answer.document;
    });
  }
}

#endif  // !_WIN32

class ScanExport : public ::testing::Test {
 protected:
  Answer scan(const char16_t* root, int32_t recursive = 0) {
    return call_export([&](char** out) { return korven_bridge_scan_images(root, recursive, out); });
  }
  // Formats a plain one-member v6 pool at `path` (a Windows path) and returns its pool id.
  void format_image(const std::u16string& path) {
    const char16_t* paths[] = {path.c_str()};
    const uint64_t sizes[] = {minimum_member_size(6)};
    char* out = nullptr;
    ASSERT_EQ(korven_bridge_format_v6(paths, sizes, 1, nullptr, 0, &out), 0);
    korven_bridge_free(out);
  }
  std::string image_pattern(const std::u16string& path) {
    std::string escaped;
    for (char c : js(path)) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped.push_back('\\');
      escaped.push_back(c);
    }
    return "\\{\"path\":" + escaped + ",\"bytes\":402653184,\"poolId\":\"[0-9a-f]{32}\"," +
           "\"memberIndex\":0,\"memberCount\":1,\"encrypted\":false\\}";
  }

  test::TempDir dir_;
};

TEST_F(ScanExport, OneImageFileAsRoot) {
  fs::create_directories(dir_.host("s"));
  format_image(dir_.win("s\\a.img"));
  std::u16string root = dir_.win("s\\a.img");
  Answer answer = scan(root.c_str());
  EXPECT_EQ(answer.code, 0);
  EXPECT_TRUE(std::regex_match(*answer.document,
                               std::regex("\\{\"images\":\\[" + image_pattern(root) +
                                          "\\],\"errors\":\\[\\],\"truncated\":false\\}")))
      << *answer.document;
  EXPECT_EQ(korven_bridge_scan_images(root.c_str(), 0, nullptr), 1);
}

#ifndef _WIN32
TEST_F(ScanExport, NullAndEmptyRootsScanTheDefaultRoots) {
  test::FakeMachine machine(dir_);
  machine.add_gpt_disk("sdb", 8, 16, test::GptDisk{test::test_guid(1), 64 << 20, 512, 128, {}});
  machine.add_partition("sdb", "sdb1", 1, 8, 17, 1 << 20, 32 << 20);
  machine.add_mount(8, 17, dir_.host("vol"));
  fs::create_directories(dir_.host("vol/Korven"));
  format_image(dir_.win("vol\\Korven\\a.img"));
  const std::string expected = "\\{\"images\":\\[" + image_pattern(dir_.win("vol\\Korven\\a.img")) +
                               "\\],\"errors\":\\[\\],\"truncated\":false\\}";
  for (const char16_t* root : {static_cast<const char16_t*>(nullptr), u""}) {
    Answer answer = scan(root);
    EXPECT_EQ(answer.code, 0);
    EXPECT_TRUE(std::regex_match(*answer.document, std::regex(expected))) << *answer.document;
  }
}
#endif  // !_WIN32

TEST_F(ScanExport, ErrorLinesTruncationAndLongRoots) {
  std::u16string missing = dir_.win("missing");
  EXPECT_EQ(scan(missing.c_str()).document, "{\"images\":[],\"errors\":[" +
                                                js(missing + u": folder is unavailable") +
                                                "],\"truncated\":false}");

  // 4,096 entries are looked at; the 4,097th stops the scan.
  fs::create_directories(dir_.host("many"));
  for (int i = 0; i < 4097; ++i) test::write_host_file(dir_.host("many/" + std::to_string(i)), "");
  std::u16string many = dir_.win("many");
  EXPECT_EQ(scan(many.c_str()).document, "{\"images\":[],\"errors\":[],\"truncated\":true}");

  std::vector<char16_t> too_long(32767, u'a');
  EXPECT_EQ(scan(too_long.data()).document, error_document("scan root is too long"));
}

}  // namespace
}  // namespace korven
