// Reading member headers: the copy rules, the checksum and MAC ranges, the manifest and size
// rules, the password check and the encryption probe.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/derived_key.h"
#include "engine/member/disk_image.h"
#include "tests/engine/member_header_test_util.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/gcc_false_positive.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::expect_error;
using test::sample_header;

// Shared message for every case below where no usable header copy exists: both copies damaged, a
// disk never written to, or a page read under another version's layout (the earlier-v6 page read
// as v5, and the v5 image given to the probe).
const char* const kNoHeader = "member has no valid pool header";

// XOR with 0x01 always changes the byte, so a copy that covers the offset in its checksum turns
// invalid. Offsets below 4096 hit copy A and offsets from 4096 hit copy B.
void flip(test::MemoryDisk& disk, uint64_t offset) {
  uint8_t b;
  disk.peek(offset, &b, 1);
  b ^= 0x01;
  disk.poke(offset, &b, 1);
}

void poke_page(test::MemoryDisk& disk, uint64_t offset, const MemberHeaderPage& page) {
  disk.poke(offset, page.data(), page.size());
}

// Runs each copy rule once per listed layout. Each test writes both copies from the same sample
// header, so only the bytes a test changes can make the copies differ.
class CopyRules : public testing::TestWithParam<const FormatLayout*> {
 protected:
  const FormatLayout& layout() const { return *GetParam(); }
  // Only v6 is built encrypted, so the v6 instance also carries the salt and MAC fields through
  // the copy rules.
  MemberHeader header() const { return sample_header(layout(), 1, 3, layout().version == 6); }
};

// Byte 20 lies inside the checksummed bytes of every version (v1 and v2 cover 0 to 55), so copy A
// fails and read_header keeps copy B. raw_header then holds copy B's full page.
TEST_P(CopyRules, DamagedCopyAFallsBackToCopyB) {
  const MemberHeader h = header();
  auto disk = test::disk_with_header(h, layout());
  flip(*disk, 20);  // a pool id byte of copy A
  PoolMember member = test::member_over(disk);
  member.read_header(layout());
  EXPECT_EQ(member.header.pool_id, h.pool_id);
  const MemberHeaderPage b = test::page_at(*disk, 4096);
  EXPECT_EQ(member.raw_header, std::vector<uint8_t>(b.begin(), b.end()));
}

// Byte 50 of copy B is covered by every version's checksum, so copy B drops out and copy A is the
// one kept.
TEST_P(CopyRules, DamagedCopyBLeavesCopyA) {
  const MemberHeader h = header();
  auto disk = test::disk_with_header(h, layout());
  flip(*disk, 4096 + 50);  // a member size byte of copy B
  PoolMember member = test::member_over(disk);
  member.read_header(layout());
  EXPECT_EQ(member.header.member_size, h.member_size);
  const MemberHeaderPage a = test::page_at(*disk, 0);
  EXPECT_EQ(member.raw_header, std::vector<uint8_t>(a.begin(), a.end()));
}

// Both copies pass member_header_copy_valid on their own, yet read_header refuses them because
// they are not identical.
TEST_P(CopyRules, ValidCopiesDifferingInOneByteDisagree) {
  auto disk = test::disk_with_header(header(), layout());
  // A byte of the zero area: from v3 on the checksum is mended so that copy B stays valid; for
  // v1 and v2 the byte lies outside the checksum already.
  MemberHeaderPage b = test::page_at(*disk, 4096);
  b[3000] = 0x5A;
  if (layout().version >= 3) test::fix_checksum(b, layout().version);
  ASSERT_TRUE(member_header_copy_valid(b, layout()));
  poke_page(*disk, 4096, b);
  PoolMember member = test::member_over(disk);
  expect_error([&] { member.read_header(layout()); }, "member header copies disagree",
               ErrorCode::corrupt);
  // The failed read leaves raw_header empty, so a later MAC check cannot run against a page that
  // was never accepted.
  EXPECT_TRUE(member.raw_header.empty());
}

TEST_P(CopyRules, NoValidCopy) {
  auto disk = test::disk_with_header(header(), layout());
  // Both copies are damaged at the same covered offset.
  flip(*disk, 20);
  flip(*disk, 4096 + 20);
  PoolMember member = test::member_over(disk);
  expect_error([&] { member.read_header(layout()); }, kNoHeader, ErrorCode::corrupt);

  // A disk only created, never written, has no header at either position and fails with the same
  // message.
  auto blank = std::make_shared<test::MemoryDisk>(header().member_size);
  PoolMember never_formatted = test::member_over(blank);
  expect_error([&] { never_formatted.read_header(layout()); }, kNoHeader, ErrorCode::corrupt);
}

// The name generator gives each instance a suffix such as "v3", so a failure names its layout.
INSTANTIATE_TEST_SUITE_P(Versions, CopyRules,
                         testing::Values(&layout_v1, &layout_v2, &layout_v3, &layout_v6),
                         [](const testing::TestParamInfo<const FormatLayout*>& info) {
                           KORVEN_GCC_FALSE_POSITIVE(
                               "-Wrestrict", return "v" + std::to_string(info.param->version));
                         });

// Builds a plain v6 page for slot 0 of 2, then zeroes byte 46 and mends the checksum. The page
// therefore has a correct checksum but breaks the v6 flags rule tested in FieldRules.
MemberHeaderPage earlier_v6_page() {
  MemberHeaderPage page = build_member_header_page(sample_header(layout_v6, 0, 2), layout_v6, {});
  page[46] = 0;
  test::fix_checksum(page, 6);
  return page;
}

// is_earlier_v6_member_layout recognises the page while member_header_copy_valid rejects it.
// read_header turns that into its own message, but only under the v6 layout.
TEST(EarlierV6Layout, WordsTheFailureOnlyForV6) {
  const MemberHeaderPage earlier = earlier_v6_page();
  EXPECT_TRUE(is_earlier_v6_member_layout(earlier, layout_v6));
  EXPECT_FALSE(member_header_copy_valid(earlier, layout_v6));
  // The page is placed as copy A and then as copy B on a disk with nothing else written. Either
  // position alone is enough to trigger the specific message.
  for (uint64_t at : {uint64_t{0}, uint64_t{4096}}) {
    auto disk = std::make_shared<test::MemoryDisk>(test::sample_member_size(layout_v6, 0));
    poke_page(*disk, at, earlier);
    PoolMember member = test::member_over(disk);
    expect_error([&] { member.read_header(layout_v6); }, "unsupported earlier v6 member layout",
                 ErrorCode::corrupt);
    // Under the v5 layout the same page is just an invalid copy, so the generic message comes
    // back.
    expect_error([&] { member.read_header(layout_v5); }, kNoHeader, ErrorCode::corrupt);
  }
  // With a damaged checksum it is just an invalid page.
  MemberHeaderPage torn = earlier;
  // v6 checksums the whole page, so changing byte 100 without mending the checksum stops the page
  // from being recognised as the earlier layout.
  torn[100] = 1;
  EXPECT_FALSE(is_earlier_v6_member_layout(torn, layout_v6));
}

// Copy A is a normal valid page and copy B is the earlier layout. A valid copy wins and the read
// succeeds without the earlier-layout message.
TEST(EarlierV6Layout, ValidOtherCopyIsUsed) {
  const MemberHeader h = sample_header(layout_v6, 0, 2);
  auto disk = test::disk_with_header(h, layout_v6);
  poke_page(*disk, 4096, earlier_v6_page());
  PoolMember member = test::member_over(disk);
  member.read_header(layout_v6);
  EXPECT_EQ(member.header.member_id, h.member_id);
}

// One byte flipped in a valid page: inside the checksummed bytes the copy turns invalid, outside
// them it stays valid. v1 and v2 checksum bytes 0 to 55, later versions the whole page.
TEST(HeaderChecksum, CoveredBytes) {
  struct Case {
    const FormatLayout* layout;
    bool encrypted;
    size_t offset;
    bool stays_valid;
  };
  // Offsets bracket each range: v1 stops at 55 and ignores 60 and later, while the checksum field
  // itself (offset 57) always invalidates. v3 and later cover every byte up to 4095.
  const Case cases[] = {
      {&layout_v1, false, 12, false},  {&layout_v1, false, 55, false},
      {&layout_v1, false, 57, false},  // the checksum itself
      {&layout_v1, false, 60, true},   {&layout_v1, false, 100, true},
      {&layout_v1, false, 4095, true}, {&layout_v2, false, 48, false},
      {&layout_v2, false, 64, true},   {&layout_v2, false, 4095, true},
      {&layout_v3, false, 12, false},  {&layout_v3, false, 60, false},
      {&layout_v3, false, 100, false}, {&layout_v3, false, 4095, false},
      {&layout_v4, false, 80, false},  {&layout_v5, false, 2000, false},
      {&layout_v6, false, 600, false}, {&layout_v6, false, 4095, false},
      {&layout_v6, true, 520, false},  // salt
      {&layout_v6, true, 560, false},  // MAC
      {&layout_v6, true, 4095, false},
  };
  const DerivedKey key = test::fixed_test_key();
  for (const Case& c : cases) {
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict", SCOPED_TRACE("v" + std::to_string(c.layout->version) +
                                                         (c.encrypted ? " encrypted" : "") +
                                                         " byte " + std::to_string(c.offset)));
    // Encrypted pages are built with the fixed key's HMAC key and plain pages with an empty span.
    // The validity check takes no key, so only layout and checksum decide the result.
    MemberHeaderPage page =
        build_member_header_page(sample_header(*c.layout, 1, 3, c.encrypted), *c.layout,
                                 c.encrypted ? ByteSpan(key.hmac_key()) : ByteSpan());
    ASSERT_TRUE(member_header_copy_valid(page, *c.layout));
    page[c.offset] ^= 0x01;
    EXPECT_EQ(member_header_copy_valid(page, *c.layout), c.stays_valid);
  }
}

// The MAC covers the whole page but the checksum (56..59) and the MAC field (548..579).
TEST(HeaderMac, CoveredBytes) {
  const DerivedKey key = test::fixed_test_key();
  const MemberHeaderPage page =
      build_member_header_page(sample_header(layout_v6, 1, 3, true), layout_v6, key.hmac_key());
  // The MAC of the intact page is the reference. Each case flips one bit and checks whether the
  // MAC moves.
  const auto mac = member_header_mac(page, key.hmac_key());
  struct Case {
    size_t offset;
    bool covered;
  };
  // Offsets sit on both sides of each excluded range (55/56, 59/60, 547/548, 579/580). An
  // off-by-one at either edge of either range therefore fails a case.
  const Case cases[] = {{0, true},   {12, true},  {44, true},  {55, true},   {56, false},
                        {59, false}, {60, true},  {64, true},  {511, true},  {512, true},
                        {543, true}, {544, true}, {547, true}, {548, false}, {579, false},
                        {580, true}, {4095, true}};
  for (const Case& c : cases) {
    MemberHeaderPage changed = page;
    changed[c.offset] ^= 0x80;
    EXPECT_EQ(member_header_mac(changed, key.hmac_key()) != mac, c.covered) << c.offset;
  }
}

// Each case reads the intact disk, then changes only the in-memory raw_header. The outcome shows
// that verify_header_mac checks the kept page, not the disk.
TEST(HeaderMac, VerifyUsesTheKeptCopy) {
  const MemberHeader h = sample_header(layout_v6, 2, 3, true);
  auto disk = test::disk_with_header(h, layout_v6);
  const DerivedKey key = test::fixed_test_key();
  struct Case {
    size_t offset;
    bool passes;
  };
  // Offset 57 lies in the checksum, outside the MAC, so it passes. Offsets 600 and 12 are
  // MAC-covered. Offset 548 lies in the stored MAC field itself, so the comparison fails even
  // though the MAC computation skips those bytes.
  for (const Case c : {Case{57, true}, Case{600, false}, Case{548, false}, Case{12, false}}) {
    PoolMember member = test::member_over(disk);
    member.read_header(layout_v6);
    member.raw_header[c.offset] ^= 0x01;
    if (c.passes) {
      member.verify_header_mac(key.hmac_key());
    } else {
      expect_error([&] { member.verify_header_mac(key.hmac_key()); },
                   "invalid pool password or encrypted header", ErrorCode::access_denied);
    }
  }
}

TEST(HeaderMac, WrongPasswordIsAccessDenied) {
  MemberHeader h = sample_header(layout_v6, 0, 1, true);
  // Both keys use the header's salt and 100000 iterations, the lowest count FieldRules accepts.
  // The two passwords differ in one character.
  const DerivedKey right = derive_key(std::string_view("correct horse"), h.kdf_salt, 100000);
  const DerivedKey wrong = derive_key(std::string_view("correct hors3"), h.kdf_salt, 100000);
  auto disk = std::make_shared<test::MemoryDisk>(h.member_size);
  PoolMember writer = test::member_over(disk);
  write_member_header(writer, h, layout_v6, right.hmac_key());

  PoolMember member = test::member_over(disk);
  // read_header needs no key and succeeds. The password is only checked by verify_header_mac,
  // which must reject the wrong key and accept the right one.
  member.read_header(layout_v6);
  expect_error([&] { member.verify_header_mac(wrong.hmac_key()); },
               "invalid pool password or encrypted header", ErrorCode::access_denied);
  member.verify_header_mac(right.hmac_key());
}

TEST(HeaderMac, NeedsAnEncryptedKeptCopy) {
  const DerivedKey key = test::fixed_test_key();
  // A plain v6 header passes read_header, but both MAC verification and attaching a cipher are
  // refused.
  PoolMember plain = test::member_over(test::disk_with_header(sample_header(layout_v6), layout_v6));
  plain.read_header(layout_v6);
  expect_error([&] { plain.verify_header_mac(key.hmac_key()); }, "encrypted member header missing",
               ErrorCode::corrupt);
  expect_error([&] { plain.attach_cipher(key); }, "cannot encrypt a plaintext member",
               ErrorCode::invalid_argument);
  // The refused attach_cipher leaves no cipher behind.
  EXPECT_EQ(plain.cipher, nullptr);

  // Setting header.encrypted by hand is not enough: without a kept raw header from read_header,
  // verification still reports the encrypted header missing.
  PoolMember unread = test::member_over(std::make_shared<test::MemoryDisk>(1 << 20));
  unread.header.encrypted = true;
  expect_error([&] { unread.verify_header_mac(key.hmac_key()); }, "encrypted member header missing",
               ErrorCode::corrupt);
}

// Per-copy rules beyond the checksum, each page mended so only the rule itself can fail it.
TEST(HeaderCopyValid, FieldRules) {
  const DerivedKey key = test::fixed_test_key();
  struct Case {
    const char* name;
    const FormatLayout* layout;
    bool encrypted;
    uint8_t count;
    void (*change)(MemberHeaderPage&);
    bool valid;
  };
  // Field positions used below: 544 holds the iteration count (accepted from 100000 to 10000000
  // inclusive), 512 to 543 the salt, 46 the v6 flags, 45 the member count, 44 the slot, 8 the
  // version and 7 a magic byte.
  const Case cases[] = {
      {"99999 iterations", &layout_v6, true, 3,
       [](MemberHeaderPage& p) { put_u32(p.data(), 544, 99999); }, false},
      {"100000 iterations", &layout_v6, true, 3,
       [](MemberHeaderPage& p) { put_u32(p.data(), 544, 100000); }, true},
      {"10000000 iterations", &layout_v6, true, 3,
       [](MemberHeaderPage& p) { put_u32(p.data(), 544, 10000000); }, true},
      {"10000001 iterations", &layout_v6, true, 3,
       [](MemberHeaderPage& p) { put_u32(p.data(), 544, 10000001); }, false},
      {"zero salt", &layout_v6, true, 3,
       [](MemberHeaderPage& p) { std::memset(p.data() + 512, 0, 32); }, false},
      {"one salt byte", &layout_v6, true, 3,
       [](MemberHeaderPage& p) {
         // One non-zero byte anywhere in the 32-byte salt is enough; only an all-zero salt is
         // rejected.
         std::memset(p.data() + 512, 0, 32);
         p[543] = 1;
       },
       true},
      {"v6 flags 0", &layout_v6, false, 3, [](MemberHeaderPage& p) { p[46] = 0; }, false},
      {"v6 flags 1", &layout_v6, false, 3, [](MemberHeaderPage& p) { p[46] = 1; }, false},
      {"v6 flags 7", &layout_v6, false, 3, [](MemberHeaderPage& p) { p[46] = 7; }, false},
      {"v5 flags ignored", &layout_v5, false, 3, [](MemberHeaderPage& p) { p[46] = 3; }, true},
      {"v6 one member", &layout_v6, false, 3,
       [](MemberHeaderPage& p) {
         // Count 1 with slot 0 is accepted for v6, while the same change under v3 is rejected.
         p[45] = 1;
         p[44] = 0;
       },
       true},
      {"v3 one member", &layout_v3, false, 3,
       [](MemberHeaderPage& p) {
         p[45] = 1;
         p[44] = 0;
       },
       false},
      {"16 members", &layout_v4, false, 3, [](MemberHeaderPage& p) { p[45] = 16; }, true},
      {"17 members", &layout_v4, false, 3, [](MemberHeaderPage& p) { p[45] = 17; }, false},
      {"slot equal to count", &layout_v4, false, 3, [](MemberHeaderPage& p) { p[44] = 3; }, false},
      {"v2 slot 2", &layout_v2, false, 2, [](MemberHeaderPage& p) { p[44] = 2; }, false},
      {"v1 slot 0", &layout_v1, false, 2, [](MemberHeaderPage& p) { p[44] = 0; }, true},
      {"version field", &layout_v6, false, 3, [](MemberHeaderPage& p) { p[8] = 5; }, false},
      {"magic", &layout_v6, false, 3, [](MemberHeaderPage& p) { p[7] = '7'; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberHeaderPage page =
        build_member_header_page(sample_header(*c.layout, 1, c.count, c.encrypted), *c.layout,
                                 c.encrypted ? ByteSpan(key.hmac_key()) : ByteSpan());
    c.change(page);
    // Mending the checksum after each change means only the rule under test can reject the page.
    test::fix_checksum(page, c.layout->version);
    EXPECT_EQ(member_header_copy_valid(page, *c.layout), c.valid);
  }
  // A page is valid only for its own layout.
  const MemberHeaderPage v5 = build_member_header_page(sample_header(layout_v5), layout_v5, {});
  // A valid v5 page is rejected under both a newer and an older layout, so the version must match
  // exactly.
  EXPECT_FALSE(member_header_copy_valid(v5, layout_v6));
  EXPECT_FALSE(member_header_copy_valid(v5, layout_v4));
}

TEST(HeaderManifest, Rules) {
  struct Case {
    const char* name;
    const FormatLayout* layout;
    void (*change)(MemberHeader&);
    const char* message;  // nullptr: accepted
  };
  // Index 1 is the member's own entry, matching slot 1 of the sample header. Size limits differ by
  // version: a 384 MiB entry fails for v4 but passes for v5 and v6, and v3 rejects anything below
  // 256 MiB.
  const Case cases[] = {
      {"v4 entry of 384 MiB", &layout_v4, [](MemberHeader& h) { h.manifest[0].size = 384 * kMiB; },
       "invalid member size in manifest"},
      {"v5 entry of 384 MiB", &layout_v5, [](MemberHeader& h) { h.manifest[0].size = 384 * kMiB; },
       nullptr},
      {"v6 entry of 384 MiB", &layout_v6, [](MemberHeader& h) { h.manifest[2].size = 384 * kMiB; },
       nullptr},
      {"v3 entry below 256 MiB", &layout_v3,
       [](MemberHeader& h) { h.manifest[2].size = 256 * kMiB - 4096; },
       "invalid member size in manifest"},
      {"entry off the block size", &layout_v6,
       [](MemberHeader& h) { h.manifest[0].size = 400 * kMiB + 512; },
       "invalid member size in manifest"},
      {"duplicate id", &layout_v5,
       [](MemberHeader& h) { h.manifest[2].member_id = h.manifest[0].member_id; },
       "duplicate member identity in manifest"},
      {"own entry names another member", &layout_v6,
       [](MemberHeader& h) { h.manifest[1].member_id[15] ^= 1; }, "member does not match manifest"},
      {"own entry of another size", &layout_v6, [](MemberHeader& h) { h.manifest[1].size += 4096; },
       "member does not match manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberHeader h = sample_header(*c.layout, 1, 3);
    c.change(h);
    // The header is written with the changed manifest, so the checksums are valid and only the
    // manifest rules can fail the read.
    PoolMember member = test::member_over(test::disk_with_header(h, *c.layout));
    if (c.message == nullptr) {
      member.read_header(*c.layout);
      EXPECT_EQ(member.header.manifest, h.manifest);
    } else {
      expect_error([&] { member.read_header(*c.layout); }, c.message, ErrorCode::corrupt);
      // A rejected manifest leaves header and raw_header as they were before the call, so nothing
      // is half-applied.
      EXPECT_EQ(member.header.member_count, 2);  // unchanged by the failed read
      EXPECT_TRUE(member.header.manifest.empty());
      EXPECT_TRUE(member.raw_header.empty());
    }
  }
}

TEST(HeaderMemberSize, Rules) {
  const char* mismatch = "member size does not match header";
  {  // An image one block larger than its header says.
    const MemberHeader h = sample_header(layout_v6, 0, 2);
    auto disk = test::disk_with_header(h, layout_v6);
    // The header is intact but the image is one 4096-byte block longer than member_size, which
    // read_header rejects.
    disk->set_size(h.member_size + 4096);
    PoolMember member = test::member_over(disk);
    expect_error([&] { member.read_header(layout_v6); }, mismatch, ErrorCode::corrupt);
  }
  {  // v2 below its minimum, with a matching image.
    MemberHeader h = sample_header(layout_v2, 0);
    // The image matches this size, so only the v2 minimum of 256 MiB can reject it.
    h.member_size = 256 * kMiB - 4096;
    PoolMember member = test::member_over(test::disk_with_header(h, layout_v2));
    expect_error([&] { member.read_header(layout_v2); }, mismatch, ErrorCode::corrupt);
  }
  {  // v2 off the block size.
    MemberHeader h = sample_header(layout_v2, 0);
    // One byte past 256 MiB is not a multiple of the 4096-byte block, so it is rejected as well.
    h.member_size = 256 * kMiB + 1;
    PoolMember member = test::member_over(test::disk_with_header(h, layout_v2));
    expect_error([&] { member.read_header(layout_v2); }, mismatch, ErrorCode::corrupt);
  }
  {  // v1 has block size 1: any size from 8 MiB up.
    MemberHeader h = sample_header(layout_v1, 0);
    h.member_size = 8 * kMiB + 1;
    PoolMember member = test::member_over(test::disk_with_header(h, layout_v1));
    member.read_header(layout_v1);
    EXPECT_EQ(member.header.member_size, 8 * kMiB + 1);
  }
}

class EncryptionProbe : public testing::Test {
 protected:
  // Writes a real image file in the temporary directory through write_member_header. Encrypted
  // headers get the fixed key's HMAC key. It returns the path for the probe to open.
  std::u16string make_image(const std::string& name, const MemberHeader& h,
                            const FormatLayout& layout) {
    auto image = std::make_unique<DiskImage>(dir_.win(name), true, false);
    image->set_size(h.member_size);
    PoolMember member(std::move(image), false);
    const DerivedKey key = test::fixed_test_key();
    write_member_header(member, h, layout, h.encrypted ? ByteSpan(key.hmac_key()) : ByteSpan());
    return dir_.win(name);
  }
  test::TempDir dir_;
};

TEST_F(EncryptionProbe, TellsEncryptedFromPlain) {
  const auto encrypted = make_image("e.img", sample_header(layout_v6, 0, 2, true), layout_v6);
  const auto plain = make_image("p.img", sample_header(layout_v6, 1, 2), layout_v6);
  // The probe needs only the path and no key to tell the two headers apart.
  EXPECT_TRUE(member_image_is_encrypted(encrypted));
  EXPECT_FALSE(member_image_is_encrypted(plain));
  // The probe has closed the image again.
  DiskImage again(encrypted, false, false);
}

TEST_F(EncryptionProbe, Failures) {
  const auto v5 = make_image("v5.img", sample_header(layout_v5, 0, 2), layout_v5);
  // A v5 image is reported as having no valid header, the same message a v5 page gets under the v6
  // layout.
  expect_error([&] { member_image_is_encrypted(v5); }, kNoHeader, ErrorCode::corrupt);

  const MemberHeader h = sample_header(layout_v6, 0, 2, true);
  const auto grown = make_image("grown.img", h, layout_v6);
  // A second handle grows the finished image by one block, so the probe's size check sees a
  // mismatch.
  DiskImage(grown, false, false).set_size(h.member_size + 4096);
  expect_error([&] { member_image_is_encrypted(grown); }, "member size does not match header",
               ErrorCode::corrupt);

  try {
    member_image_is_encrypted(dir_.win("missing.img"));
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.code, ErrorCode::io);
    // Only the message prefix is fixed; whatever follows it is not checked.
    EXPECT_EQ(std::string(e.what()).rfind("cannot open member image exclusively for scrub: ", 0),
              0u)
        << e.what();
  }
}

}  // namespace
}  // namespace korven
