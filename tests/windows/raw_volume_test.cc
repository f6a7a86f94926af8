/*
 * Tests RawVolume on a fake machine. The class opens a member partition by its volume GUID path
 * and checks the path, both GUIDs, the GPT layout, the volume extent and the sector sizes. It then
 * takes an exclusive lock and offers reads and page-aligned writes limited to the partition less a
 * 16 MiB tail guard. RawVolumeTest adds helpers that open the fixture's sdb partition and read its
 * backing file directly, so a write can be checked at its byte offset. Each refusal is checked by
 * its exact message and ErrorCode.
 */
#include "windows/raw_volume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "tests/support/engine/expect_error.h"
#include "tests/windows/raw_machine.h"

namespace korven::test {
namespace {

// Refusals of the caller's input use invalid_argument; failures reported by the system use
// ErrorCode::io.
constexpr ErrorCode kRefused = ErrorCode::invalid_argument;

class RawVolumeTest : public RawMachine {
 protected:
  // Opens sdb's partition of id test_guid(seed) on disk test_guid(1).
  std::unique_ptr<RawVolume> open(uint32_t seed = 2, std::u16string partition = {}) {
    return std::make_unique<RawVolume>(volume_path(seed), guid_text(1), partition);
  }
  void expect_open_refused(const std::string& message, ErrorCode code = kRefused,
                           std::u16string partition = {}) {
    // Always opens seed 2, the partition that one_partition_disk creates; only the expected
    // partition GUID varies.
    expect_error([&] { open(2, partition); }, message, code);
  }

  std::vector<uint8_t> partition_bytes(uint64_t offset, size_t length) {
    // sdb1 backs the member partition, so offset 0 of this file is offset 0 of the volume.
    std::ifstream in(machine.node("sdb1"), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> bytes(length);
    // A read past the file's end leaves the rest of the vector zero; the tests compare only ranges
    // they wrote.
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
  }
};

TEST_F(RawVolumeTest, OpensTheSoleBasicDataPartitionAndProvesItsIdentity) {
  add_member_disk(one_partition_disk());
  // The path is given with a trailing backslash, yet the identity holds it without one.
  auto volume = std::make_unique<RawVolume>(volume_path(2) + u"\\", guid_text(1), u"");
  const RawMemberIdentity& id = volume->identity();
  EXPECT_EQ(id.volume_path, volume_path(2));
  EXPECT_EQ(id.disk_guid, guid_text(1));
  EXPECT_EQ(id.partition_guid, guid_text(2));
  EXPECT_EQ(id.disk_number, kMemberDisk);
  EXPECT_EQ(id.partition_offset, static_cast<int64_t>(kMiB));
  EXPECT_EQ(id.partition_length, static_cast<int64_t>(64 * kMiB));
  // The 64 MiB partition less the 16 MiB tail guard leaves 48 MiB usable, which is also what
  // size() returns.
  EXPECT_EQ(id.usable_length, 48 * kMiB);
  EXPECT_EQ(id.logical_sector_size, 512u);
  EXPECT_EQ(id.physical_sector_size, 4096u);
  EXPECT_EQ(volume->size(), 48 * kMiB);
}

TEST_F(RawVolumeTest, AcceptsGuidTextsInBracesAndLowerCase) {
  add_member_disk(one_partition_disk());
  std::u16string disk = format_guid_braced(test_guid(1));
  // Adds 32 to each of A to F, so the disk GUID arrives braced and in lower case. The identity
  // still reports the upper-case, unbraced text.
  for (char16_t& c : disk) c = (c >= u'A' && c <= u'F') ? static_cast<char16_t>(c + 32) : c;
  RawVolume volume(volume_path(2), disk, u"{" + guid_text(2) + u"}");
  EXPECT_EQ(volume.identity().disk_guid, guid_text(1));
}

TEST_F(RawVolumeTest, RefusesEverythingButAnExactVolumeGuidPath) {
  add_member_disk(one_partition_disk());
  std::u16string lower_v = volume_path(2);
  lower_v[4] = u'v';
  std::u16string unclosed = volume_path(2);
  unclosed.back() = u'0';
  // Refused forms: a doubled trailing backslash, a drive letter, a physical-drive path, the path
  // with index 4 set to v, the path with its last character set to 0, and the path cut to 47
  // characters.
  for (const std::u16string& path :
       {volume_path(2) + u"\\\\", std::u16string(u"C:\\"), std::u16string(u"\\\\.\\PhysicalDrive0"),
        lower_v, unclosed, volume_path(2).substr(0, 47)}) {
    expect_error([&] { RawVolume(path, guid_text(1), u""); },
                 "raw member must be an exact volume GUID path, not a drive letter or disk path",
                 kRefused);
  }
}

TEST_F(RawVolumeTest, RefusesMalformedGuidTexts) {
  add_member_disk(one_partition_disk());
  std::u16string missing_dash = guid_text(1);
  // Index 8 is the first dash of a GUID text; a 0 there makes the text unparsable.
  missing_dash[8] = u'0';
  std::u16string not_hex = guid_text(1);
  not_hex[0] = u'G';
  for (const std::u16string& disk : {guid_text(1) + u"0", missing_dash, not_hex}) {
    expect_error([&] { RawVolume(volume_path(2), disk, u""); }, "invalid GUID", kRefused);
  }
  // A malformed expected partition GUID is refused with the same message.
  expect_error([&] { RawVolume(volume_path(2), guid_text(1), not_hex); }, "invalid GUID", kRefused);
  std::u16string bad_volume = volume_path(2);
  bad_volume[20] = u'x';
  // An x at index 20 of the volume path gives the GUID message, not the path message.
  expect_error([&] { RawVolume(bad_volume, guid_text(1), u""); }, "invalid GUID", kRefused);
}

TEST_F(RawVolumeTest, MissingVolumeAndSecondLockFailWithTheWindowsError) {
  add_member_disk(one_partition_disk());
  // Seed 9 names a volume the machine lacks, so the open itself fails and the system error is
  // reported.
  expect_error([&] { open(9); },
               "cannot open raw member volume (run elevated and check the volume path) "
               "(Windows error 2)",
               ErrorCode::io);
  auto first = open();
  // A second open of a held volume fails on the lock; once the first is released, a new open
  // succeeds.
  expect_error([&] { open(); }, "cannot exclusively lock raw member volume (Windows error 5)",
               ErrorCode::io);
  first.reset();
  EXPECT_NO_THROW(open());
}

TEST_F(RawVolumeTest, ARefusedOpenLeavesTheVolumeUnlocked) {
  add_member_disk(one_partition_disk());
  expect_error([&] { open(2, guid_text(7)); },
               "raw member GPT partition GUID differs from the expected partition", kRefused);
  // This open of the same volume succeeds, so the refused open left nothing locked.
  EXPECT_NO_THROW(open(2, guid_text(2)));
}

TEST_F(RawVolumeTest, ASecondBasicDataPartitionNeedsTheExpectedPartitionGuid) {
  GptDisk gpt = one_partition_disk();
  gpt.slots.push_back(basic_data(3, 100 * kMiB, 32 * kMiB));
  add_member_disk(gpt);
  // With two basic-data partitions and no expected partition GUID the open is refused; naming
  // guid_text(2) selects the member.
  expect_open_refused("v2 raw member must be the disk's sole basic-data partition");
  EXPECT_EQ(open(2, guid_text(2))->identity().partition_guid, guid_text(2));
}

TEST_F(RawVolumeTest, RefusesPartitionsOfTheWrongKindOrPlace) {
  struct Case {
    GptPartition slot;
    const char* message;
  };
  // The cases are a Linux-data type, a start 512 bytes off the 4096 grid, a 16 MiB partition that
  // is all tail guard, and a length 512 bytes past 64 MiB.
  const Case cases[] = {
      {basic_data(2, kMiB, 64 * kMiB, kGptLinuxData),
       "raw member must be a GPT basic-data partition"},
      {basic_data(2, kMiB + 512, 64 * kMiB),
       "raw member partition start must be 4096-byte aligned"},
      {basic_data(2, kMiB, 16 * kMiB),
       "raw member length must match its GPT partition and leave a 16 MiB tail guard"},
      {basic_data(2, kMiB, 64 * kMiB + 512),
       "raw member length must match its GPT partition and leave a 16 MiB tail guard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh directory and machine per case, since each case needs its own sdb layout.
    TempDir fresh;
    FakeMachine m(fresh);
    GptDisk gpt = one_partition_disk();
    gpt.slots[0] = c.slot;
    m.add_gpt_disk("sdb", 8, 16, gpt);
    m.add_gpt_partitions("sdb", 8, 16, gpt);
    expect_error([&] { RawVolume(volume_path(2), guid_text(1), u""); }, c.message, kRefused);
  }
}

TEST_F(RawVolumeTest, ThePartitionOfSixteenMibAndOnePageIsOnePageLong) {
  add_member_disk(one_partition_disk(16 * kMiB + 4096));
  // 16 MiB + 4096 less the 16 MiB guard leaves exactly one 4096-byte page.
  EXPECT_EQ(open()->size(), 4096u);
}

TEST_F(RawVolumeTest, RefusesADiskThatIsNotTheExpectedOne) {
  GptDisk gpt = one_partition_disk();
  gpt.slots.push_back(basic_data(3, 100 * kMiB, 32 * kMiB, kGptEfiSystem));
  add_member_disk(gpt);
  // A single EFI system partition elsewhere on the disk refuses the member.
  expect_open_refused("raw member disk contains an EFI system partition");

  TempDir other;
  FakeMachine m(other);
  GptDisk plain = one_partition_disk();
  m.add_gpt_disk("sdb", 8, 16, plain);
  m.add_gpt_partitions("sdb", 8, 16, plain);
  // The disk carries test_guid(1), but guid_text(5) is expected.
  expect_error([&] { RawVolume(volume_path(2), guid_text(5), u""); },
               "underlying GPT disk GUID differs from the expected disk", kRefused);
}

TEST_F(RawVolumeTest, RefusesAVolumeTheGptDoesNotDescribeExactly) {
  // Two entries for one partition: no unique match.
  GptDisk twice = one_partition_disk();
  twice.slots.push_back(twice.slots[0]);
  machine.add_gpt_disk("sdb", 8, 16, twice);
  // Only one sdb1 volume exists, while the GPT lists two identical entries for it.
  machine.add_partition("sdb", "sdb1", 1, 8, 17, kMiB, 64 * kMiB);
  expect_open_refused("raw member does not match a unique GPT basic-data partition");

  // The kernel places the volume elsewhere than the GPT does.
  TempDir other;
  FakeMachine m(other);
  m.add_gpt_disk("sdb", 8, 16, one_partition_disk());
  // The kernel reports the volume at 2 MiB, while the GPT places it at 1 MiB.
  m.add_partition("sdb", "sdb1", 1, 8, 17, 2 * kMiB, 64 * kMiB);
  expect_error([&] { RawVolume(volume_path(2), guid_text(1), u""); },
               "raw volume extent differs from its GPT partition", kRefused);
}

TEST_F(RawVolumeTest, AnEmptyVolumeExtentIsAnImpossibleAnswer) {
  machine.add_gpt_disk("sdb", 8, 16, one_partition_disk());
  // The kernel reports a zero-length extent, which is refused as an io error.
  machine.add_partition("sdb", "sdb1", 1, 8, 17, kMiB, 0);
  expect_open_refused("invalid physical volume extent", ErrorCode::io);
}

TEST_F(RawVolumeTest, AcceptsOnlySectorSizesThatDivideAPage) {
  struct Case {
    uint32_t logical, physical;
    bool accepted;
  };
  // The accepted pairs have sizes that divide 4096. Refused are 8192 as either size, a physical
  // size of 0, and 1536.
  for (const Case& c :
       {Case{512, 4096, true}, Case{4096, 4096, true}, Case{512, 512, true}, Case{512, 8192, false},
        Case{8192, 8192, false}, Case{512, 0, false}, Case{512, 1536, false}}) {
    SCOPED_TRACE(std::to_string(c.logical) + "/" + std::to_string(c.physical));
    TempDir fresh;
    FakeMachine m(fresh);
    GptDisk gpt = one_partition_disk();
    gpt.sector = c.logical;
    // Keeps the partition at 1 MiB and 64 MiB long whatever the sector size. With 4096-byte
    // sectors, first_lba is 256 and last_lba is 65 * 256 - 1 = 16639.
    gpt.slots[0].first_lba = kMiB / c.logical;
    gpt.slots[0].last_lba = 65 * kMiB / c.logical - 1;
    m.add_gpt_disk("sdb", 8, 16, gpt, {c.logical, c.physical, false});
    m.add_gpt_partitions("sdb", 8, 16, gpt);
    if (c.accepted) {
      RawVolume volume(volume_path(2), guid_text(1), u"");
      EXPECT_EQ(volume.identity().logical_sector_size, c.logical);
      EXPECT_EQ(volume.identity().physical_sector_size, c.physical);
    } else {
      expect_error([&] { RawVolume(volume_path(2), guid_text(1), u""); },
                   "raw member sector size is unsupported by Korven v2", kRefused);
    }
  }
}

TEST_F(RawVolumeTest, ReadsAnyRangeAndWritesAlignedRangesAtTheirPlace) {
  add_member_disk(one_partition_disk());
  auto volume = open();
  std::vector<uint8_t> data(3 * kMiB + 4096);
  // The pattern changes with each page as well as each byte, so data landing on the wrong page
  // would differ.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  // Offset 8192 and length 3 MiB + 4096 are both multiples of 4096, as writes require.
  volume->write(8192, data.data(), data.size());
  volume->flush_durable();
  EXPECT_EQ(partition_bytes(8192, data.size()), data);

  std::vector<uint8_t> back(3 * kMiB);
  // Reads need no alignment: this one starts 100 bytes into the written data.
  volume->read(8192 + 100, back.data(), back.size());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 100));
  uint8_t two[2] = {};
  volume->read(8192 + 4095, two, 2);  // straddles two units
  EXPECT_EQ(two[0], data[4095]);
  EXPECT_EQ(two[1], data[4096]);

  // The last usable page is reachable, the tail guard is not.
  const uint64_t size = volume->size();
  // size - 4096 is the last page before the tail guard.
  volume->write(size - 4096, data.data(), 4096);
  EXPECT_EQ(partition_bytes(size - 4096, 4096),
            std::vector<uint8_t>(data.begin(), data.begin() + 4096));
}

TEST_F(RawVolumeTest, RefusesTransfersOutsideTheMemberOrOffThePageGrid) {
  add_member_disk(one_partition_disk());
  auto volume = open();
  const uint64_t size = volume->size();
  std::vector<uint8_t> buffer(8192);
  // A zero-length read at exactly size passes, while two bytes from size - 1 run one byte past the
  // end.
  EXPECT_NO_THROW(volume->read(size, buffer.data(), 0));
  expect_error([&] { volume->read(size - 1, buffer.data(), 2); }, "raw read exceeds member length",
               kRefused);
  // An offset of all ones is refused too, although offset + 2 would wrap around to 1.
  expect_error([&] { volume->read(~uint64_t{0}, buffer.data(), 2); },
               "raw read exceeds member length", kRefused);
  EXPECT_NO_THROW(volume->write(4096, buffer.data(), 0));
  // Zero-length writes still need an aligned offset: 4096 passes, 100 does not.
  expect_error([&] { volume->write(100, buffer.data(), 0); },
               "raw writes require 4096-byte aligned offsets and lengths", kRefused);
  expect_error([&] { volume->write(4096, buffer.data(), 100); },
               "raw writes require 4096-byte aligned offsets and lengths", kRefused);
  // Two pages from the last page would run one page into the tail guard.
  expect_error([&] { volume->write(size - 4096, buffer.data(), 8192); },
               "raw write exceeds member length", kRefused);
}

TEST_F(RawVolumeTest, AVolumeThatEndsEarlyGivesAShortRead) {
  add_member_disk(one_partition_disk());
  auto volume = open();
  // Shrinks the backing file to 1 MiB after the open, so data ends well before the member's size.
  std::filesystem::resize_file(machine.node("sdb1"), kMiB);
  std::vector<uint8_t> buffer(8192);
  // Only 4096 of the 8192 bytes asked for remain past 1 MiB - 4096, so the read is short; a read
  // at 0 still succeeds.
  expect_error([&] { volume->read(kMiB - 4096, buffer.data(), buffer.size()); },
               "short raw member read", ErrorCode::io);
  EXPECT_NO_THROW(volume->read(0, buffer.data(), buffer.size()));
}

}  // namespace
}  // namespace korven::test
