/*
 * Unit-tests the checks beneath a raw volume open, each fed hand-built bytes instead of a device.
 * It covers GUID parsing and formatting and the check of a drive-layout answer against the
 * member's own partition and the expected disk GUID. It also covers the positive-length rule for a
 * partition and the decoding of a volume disk-extents answer. Layout builds the layout answer from
 * the field offsets in platform::disk_ioctl, and own_partition supplies the member partition that
 * answer must contain.
 */
#include "windows/raw_volume_checks.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/le.h"
#include "platform/disk_ioctl.h"
#include "tests/support/disk_image_builder.h"
#include "tests/support/engine/expect_error.h"
#include "windows/guid.h"

namespace korven::test {
namespace {

namespace io = platform::disk_ioctl;

TEST(Guid, ParsesBothFormsAndFormatsUpperCase) {
  // Lower-case hex and braces are accepted on input, while formatting always gives upper case, so
  // a round trip through format_guid returns the same Guid.
  const Guid guid = parse_guid(u"{ebd0a0a2-B9E5-4433-87c0-68b6b72699c7}");
  EXPECT_EQ(guid,
            (Guid{0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}}));
  EXPECT_EQ(format_guid(guid), u"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  EXPECT_EQ(format_guid_braced(guid), u"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}");
  EXPECT_EQ(parse_guid(format_guid(guid)), guid);
  // Reads the three characters from index 1 of x0aF, which are 0aF, giving 0x0AF.
  EXPECT_EQ(parse_guid_hex(u"x0aF", 1, 3), 0x0AFu);
  // Refused texts: one hex digit short, an opening brace with no closing one, a plus in place of a
  // dash, a non-hex Z, and an empty string.
  for (const std::u16string& text :
       {std::u16string(u"EBD0A0A2-B9E5-4433-87C0-68B6B72699C"),
        std::u16string(u"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"),
        std::u16string(u"EBD0A0A2-B9E5-4433-87C0+68B6B72699C7"),
        std::u16string(u"EBD0A0A2-B9E5-4433-87C0-68B6B72699CZ"), std::u16string()}) {
    expect_error([&] { parse_guid(text); }, "invalid GUID", ErrorCode::invalid_argument);
  }
  // Asks for two characters starting at index 1 of a two-character text, which runs past its end.
  expect_error([&] { parse_guid_hex(u"12", 1, 2); }, "invalid GUID", ErrorCode::invalid_argument);
}

// A drive layout answer with the given entries.
struct Layout {
  // A zeroed 64 KiB buffer, enough for the header and the few entries these tests add. count
  // tracks how many entries have been added.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(65536, 0);
  uint32_t count = 0;

  // Writes only the layout style and the GPT disk id; the stored count stays zero until the first
  // add.
  explicit Layout(uint32_t style = io::kStyleGpt, const Guid& disk = test_guid(1)) {
    put_u32(bytes.data(), io::kLayoutStyle, style);
    GuidBytes raw = guid_to_bytes(disk);
    std::copy(raw.begin(), raw.end(), bytes.begin() + io::kLayoutGptDiskId);
  }
  void add(const Guid& type, const Guid& id, int64_t offset, int64_t length,
           uint32_t style = io::kStyleGpt) {
    // Entries follow the header back to back, so entry n starts at kLayoutEntries + n *
    // kPartitionInfoSize.
    uint8_t* e = bytes.data() + io::kLayoutEntries + count * io::kPartitionInfoSize;
    put_u32(e, io::kPiStyle, style);
    put_u64(e, io::kPiStartingOffset, static_cast<uint64_t>(offset));
    put_u64(e, io::kPiLength, static_cast<uint64_t>(length));
    GuidBytes t = guid_to_bytes(type), i = guid_to_bytes(id);
    std::copy(t.begin(), t.end(), e + io::kPiGptType);
    std::copy(i.begin(), i.end(), e + io::kPiGptId);
    // The stored count is rewritten after every entry, so the buffer always holds a complete
    // answer.
    put_u32(bytes.data(), io::kLayoutCount, ++count);
  }
  // The length of a well-formed answer: the header plus count entries.
  uint32_t size() const { return io::kLayoutHeaderSize + count * io::kPartitionInfoSize; }
};

// A GPT basic-data partition with id test_guid(2), starting at 1 MiB and 64 MiB long. It is the
// partition each layout below must describe.
RawPartitionInfo own_partition() {
  RawPartitionInfo own;
  own.style = io::kStyleGpt;
  own.type = kGptBasicData;
  own.id = test_guid(2);
  own.offset = 1048576;
  own.length = 64 * 1048576;
  return own;
}

TEST(RawDiskLayout, RefusesTruncatedAndForeignAnswers) {
  const RawPartitionInfo own = own_partition();
  Layout empty;
  // A 48-byte answer is refused as truncated even though the buffer behind it is full size.
  expect_error([&] { check_raw_disk_layout(empty.bytes.data(), 48, own, test_guid(1), {}); },
               "truncated underlying disk layout", ErrorCode::io);

  Layout mbr(io::kStyleMbr);
  mbr.add(kGptBasicData, own.id, own.offset, own.length, io::kStyleMbr);
  expect_error([&] { check_raw_disk_layout(mbr.bytes.data(), mbr.size(), own, test_guid(1), {}); },
               "raw member requires a GPT disk", ErrorCode::invalid_argument);

  Layout two;
  two.add(kGptBasicData, own.id, own.offset, own.length);
  two.add(kGptLinuxData, test_guid(3), 0, 1);
  // 192 is below two.size(), the length needed for both entries, so the partition list is reported
  // as truncated.
  expect_error([&] { check_raw_disk_layout(two.bytes.data(), 192, own, test_guid(1), {}); },
               "truncated underlying disk partition list", ErrorCode::io);
  // Given the full length, the check returns the disk GUID, here test_guid(1).
  EXPECT_EQ(check_raw_disk_layout(two.bytes.data(), two.size(), own, test_guid(1), {}),
            test_guid(1));
}

TEST(RawDiskLayout, PassesOverEntriesOfOtherStyles) {
  const RawPartitionInfo own = own_partition();
  Layout layout;
  layout.add(kGptBasicData, own.id, own.offset, own.length);
  // Entries whose own style is RAW or MBR are passed over. The layout is accepted although one of
  // them is typed EFI system and the other basic data.
  layout.add(kGptEfiSystem, test_guid(4), 0, 1, io::kStyleRaw);
  layout.add(kGptBasicData, test_guid(5), 0, 1, io::kStyleMbr);
  EXPECT_EQ(check_raw_disk_layout(layout.bytes.data(), layout.size(), own, test_guid(1), {}),
            test_guid(1));
}

TEST(RawPartition, NeedsAPositiveLength) {
  RawPartitionInfo partition = own_partition();
  EXPECT_NO_THROW(check_raw_partition(partition));
  partition.length = 0;
  expect_error([&] { check_raw_partition(partition); },
               "raw member partition length must be positive", ErrorCode::invalid_argument);
}

TEST(RawDiskExtent, NeedsExactlyOneNonEmptyExtent) {
  std::vector<uint8_t> answer(32, 0);
  // Writes a 32-byte extents answer: the count at byte 0, the disk number at 8, the offset at 16
  // and the length at 24.
  auto set = [&](uint32_t count, int64_t offset, int64_t length) {
    put_u32(answer.data(), 0, count);
    put_u32(answer.data(), 8, 3);
    put_u64(answer.data(), 16, static_cast<uint64_t>(offset));
    put_u64(answer.data(), 24, static_cast<uint64_t>(length));
  };
  set(1, 4096, 8192);
  VolumeDiskExtent extent = single_extent_from_answer(answer.data(), 32);
  EXPECT_EQ(extent.disk_number, 3u);
  EXPECT_EQ(extent.offset, 4096);
  EXPECT_EQ(extent.length, 8192);
  // Both zero extents and two extents are refused with the one-disk message.
  for (uint32_t count : {0u, 2u}) {
    set(count, 4096, 8192);
    expect_error([&] { single_extent_from_answer(answer.data(), 32); },
                 "raw member must occupy exactly one physical disk", ErrorCode::invalid_argument);
  }
  set(1, 4096, 8192);
  // A 24-byte answer stops before the length field and gets the same message as a wrong count.
  expect_error([&] { single_extent_from_answer(answer.data(), 24); },
               "raw member must occupy exactly one physical disk", ErrorCode::invalid_argument);
  set(1, -4096, 8192);
  // A negative starting offset is refused as an invalid extent with ErrorCode::io.
  expect_error([&] { single_extent_from_answer(answer.data(), 32); },
               "invalid physical volume extent", ErrorCode::io);
}

}  // namespace
}  // namespace korven::test
