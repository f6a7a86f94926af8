// Writing member headers: the page layout of every version and the writer's refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "common/fnv.h"
#include "tests/engine/member_header_test_util.h"
#include "tests/support/engine/expect_error.h"

namespace korven {
namespace {

using test::DeviceCall;
using test::expect_error;
using test::sample_header;

// Compares field by field instead of with one equality, so a failure names the field that differs.
// The manifest sizes are asserted first so the loop cannot index past either vector, and each
// entry is checked only by member_id and size.
void expect_same_header(const MemberHeader& got, const MemberHeader& want) {
  EXPECT_EQ(got.pool_id, want.pool_id);
  EXPECT_EQ(got.member_id, want.member_id);
  EXPECT_EQ(got.member_index, want.member_index);
  EXPECT_EQ(got.member_size, want.member_size);
  EXPECT_EQ(got.member_count, want.member_count);
  ASSERT_EQ(got.manifest.size(), want.manifest.size());
  for (size_t i = 0; i < want.manifest.size(); ++i) {
    EXPECT_EQ(got.manifest[i].member_id, want.manifest[i].member_id) << "entry " << i;
    EXPECT_EQ(got.manifest[i].size, want.manifest[i].size) << "entry " << i;
  }
  EXPECT_EQ(got.encrypted, want.encrypted);
  EXPECT_EQ(got.kdf_salt, want.kdf_salt);
  EXPECT_EQ(got.kdf_iterations, want.kdf_iterations);
}

// One parameter row: the layout to write with, the slot index and member count handed to
// sample_header, whether to encrypt, and the name used as the test's suffix.
struct RoundTripCase {
  const char* name;
  const FormatLayout* layout;
  uint8_t index;
  uint8_t count;
  bool encrypted;
};

class HeaderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(HeaderRoundTrip, WritesTwoEqualCopiesAndReadsEveryFieldBack) {
  const RoundTripCase& c = GetParam();
  const MemberHeader header = sample_header(*c.layout, c.index, c.count, c.encrypted);
  // The disk is shared so the test can still inspect it after the writer's device has taken its
  // own reference.
  auto disk = std::make_shared<test::MemoryDisk>(header.member_size);
  PoolMember writer(std::make_unique<test::MemoryDevice>(disk), false);
  const DerivedKey key = test::fixed_test_key();
  // An unencrypted header gets an empty key span. The encrypted case passes the test key's HMAC
  // key, which the reader is checked against below.
  write_member_header(writer, header, *c.layout,
                      c.encrypted ? ByteSpan(key.hmac_key()) : ByteSpan());

  using K = DeviceCall::Kind;
  // The writer must issue exactly two 4096-byte writes, at 0 and then at 4096, followed by one
  // flush. An extra write, a reordering or a missing flush all fail here.
  EXPECT_EQ(disk->calls(), (std::vector<DeviceCall>{
                               {K::write, 0, 4096}, {K::write, 4096, 4096}, {K::flush, 0, 0}}));
  const MemberHeaderPage a = test::page_at(*disk, 0);
  EXPECT_EQ(a, test::page_at(*disk, 4096));
  // Nothing beyond the two copies is touched.
  EXPECT_EQ(disk->peek(8192, 4096), std::vector<uint8_t>(4096, 0));

  // A fresh member over the same disk reads the header back, so nothing held by the writer can
  // hide a bad page.
  PoolMember reader = test::member_over(disk);
  reader.read_header(*c.layout);
  expect_same_header(reader.header, header);
  // raw_header must hold the exact page bytes, which equal both copies.
  EXPECT_EQ(reader.raw_header, std::vector<uint8_t>(a.begin(), a.end()));
  // Only encrypted cases carry a MAC, verified with the key the writer used.
  if (c.encrypted) reader.verify_header_mac(key.hmac_key());
}

// Slot 15 of 16 exercises the largest pool count, since 17 is refused in Refusals. v6_single shows
// that v6 accepts a one-member pool, which v3 and v5 refuse. For v1 and v2, sample_header ignores
// the count.
INSTANTIATE_TEST_SUITE_P(EveryVersion, HeaderRoundTrip,
                         testing::Values(RoundTripCase{"v1", &layout_v1, 1, 2, false},
                                         RoundTripCase{"v2", &layout_v2, 0, 2, false},
                                         RoundTripCase{"v3", &layout_v3, 2, 3, false},
                                         RoundTripCase{"v4", &layout_v4, 15, 16, false},
                                         RoundTripCase{"v5", &layout_v5, 1, 2, false},
                                         RoundTripCase{"v6", &layout_v6, 3, 5, false},
                                         RoundTripCase{"v6_single", &layout_v6, 0, 1, false},
                                         RoundTripCase{"v6_encrypted", &layout_v6, 1, 4, true}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           // gtest appends this name to the test name, so it may hold only
                           // letters, digits and underscores.
                           return info.param.name;
                         });

// The page bytes at the offsets the format fixes, read with literal offsets.
TEST(HeaderPage, V6EncryptedLayout) {
  const MemberHeader h = sample_header(layout_v6, 1, 3, true);
  const DerivedKey key = test::fixed_test_key();
  const MemberHeaderPage page = build_member_header_page(h, layout_v6, key.hmac_key());
  const uint8_t* p = page.data();
  // The fixed fields are the 8-byte magic, the version as u32 at 8, the pool id at 12..27 and the
  // member id at 28..43. Index, count and flags are single bytes at 44, 45 and 46, with 47 zero.
  // The member size is a u64 at 48, the checksum sits at 56 and 60..63 is zero.
  EXPECT_EQ(std::memcmp(p, "KORVEN06", 8), 0);
  EXPECT_EQ(get_u32(p, 8), 6u);
  EXPECT_EQ(std::memcmp(p + 12, h.pool_id.data(), 16), 0);
  EXPECT_EQ(std::memcmp(p + 28, h.member_id.data(), 16), 0);
  EXPECT_EQ(p[44], 1);
  EXPECT_EQ(p[45], 3);
  // Flags are 3 for an encrypted v6 header; the plain test below expects 2.
  EXPECT_EQ(p[46], 3);
  EXPECT_EQ(p[47], 0);
  EXPECT_EQ(get_u64(p, 48), h.member_size);
  EXPECT_EQ(get_u32(p, 60), 0u);
  // Manifest entries are 24 bytes each from offset 64: a 16-byte member id, then a u64 size. Three
  // entries span 64..135.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(p + 64 + 24 * i, h.manifest[i].member_id.data(), 16), 0);
    EXPECT_EQ(get_u64(p, 80 + 24 * i), h.manifest[i].size);
  }
  // The salt fills 512..543 and the iteration count is a u32 at 544, which sample_header sets to
  // 100000. The MAC follows at 548..579.
  EXPECT_EQ(std::memcmp(p + 512, h.kdf_salt.data(), 32), 0);
  EXPECT_EQ(get_u32(p, 544), 100000u);

  // The MAC: HMAC-SHA256 under the header key with the checksum and MAC fields as zero.
  MemberHeaderPage covered = page;
  std::memset(covered.data() + 56, 0, 4);
  std::memset(covered.data() + 548, 0, 32);
  const auto mac = hmac_sha256(key.hmac_key(), ByteSpan(covered));
  EXPECT_EQ(std::memcmp(p + 548, mac.data(), 32), 0);
  // The checksum: FNV-1a-32 of the whole page, MAC in place, checksum field as zero.
  MemberHeaderPage summed = page;
  std::memset(summed.data() + 56, 0, 4);
  EXPECT_EQ(get_u32(p, 56), fnv1a_32(summed.data(), 4096));

  // Every byte between the manifest's end (136) and the salt, and every byte after the MAC's end
  // (580), must be zero.
  for (size_t i = 64 + 24 * 3; i < 512; ++i) ASSERT_EQ(p[i], 0) << i;
  for (size_t i = 580; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST(HeaderPage, V6PlainHasFlagsTwoAndNoEncryptionFields) {
  MemberHeader h = sample_header(layout_v6, 0, 1);
  // Non-zero salt and iterations show that a plain header writes neither.
  h.kdf_iterations = 123456;  // ignored unless encrypted
  h.kdf_salt.fill(7);
  const MemberHeaderPage page = build_member_header_page(h, layout_v6, ByteSpan());
  EXPECT_EQ(page[46], 2);
  // The whole encryption region 512..579, including the MAC, stays zero.
  for (size_t i = 512; i < 580; ++i) ASSERT_EQ(page[i], 0) << i;
}

// v1 and v2 write zero count and flags bytes even when given count 5, a manifest entry and the
// encrypted flag. Their checksum covers only the first 56 bytes.
TEST(HeaderPage, V1AndV2StoreNoCountFlagsOrManifest) {
  for (const FormatLayout* layout : {&layout_v1, &layout_v2}) {
    MemberHeader h = sample_header(*layout, 1);
    h.member_count = 5;
    h.manifest.push_back({test::sample_member_id(3), 1 << 30});
    h.encrypted = true;  // v1 and v2 neither check nor store it
    const MemberHeaderPage page = build_member_header_page(h, *layout, ByteSpan());
    EXPECT_EQ(page[8], layout->version);
    EXPECT_EQ(page[45], 0);
    EXPECT_EQ(page[46], 0);
    EXPECT_EQ(get_u32(page.data(), 56), fnv1a_32(page.data(), 56));
    // Everything from 60 on, where later versions keep their manifest and encryption fields, stays
    // zero.
    for (size_t i = 60; i < 4096; ++i) ASSERT_EQ(page[i], 0) << i;
  }
}

// Each case starts from member 1 of a 3-member pool and makes one change. The write must throw
// invalid_argument with the given message and issue no device call, so every check runs before any
// write.
TEST(HeaderWriter, Refusals) {
  const DerivedKey key = test::fixed_test_key();
  struct Case {
    const char* name;
    const FormatLayout* layout;
    void (*change)(MemberHeader&);
    bool encrypted;
    size_t key_size;
    const char* message;
  };
  // The manifest message covers every count and slot error on every version, not only v3.
  const char* manifest = "invalid v3 member manifest";
  const char* encryption = "invalid encrypted header parameters";
  const Case cases[] = {
      {"v3 one member", &layout_v3,
       [](MemberHeader& h) {
         // v3 and v5 refuse a one-member pool, which v6 accepts.
         h.member_count = 1;
         h.member_index = 0;
         h.manifest.resize(1);
       },
       false, 0, manifest},
      {"v5 one member", &layout_v5,
       [](MemberHeader& h) {
         h.member_count = 1;
         h.member_index = 0;
         h.manifest.resize(1);
       },
       false, 0, manifest},
      {"v6 no member", &layout_v6,
       [](MemberHeader& h) {
         // v6 still refuses zero members.
         h.member_count = 0;
         h.member_index = 0;
         h.manifest.clear();
       },
       false, 0, manifest},
      {"17 members", &layout_v6,
       [](MemberHeader& h) {
         // 17 members exceeds the limit that 16 reaches in the round trip.
         h.member_count = 17;
         h.manifest.resize(17);
       },
       false, 0, manifest},
      {"manifest shorter than count", &layout_v4, [](MemberHeader& h) { h.manifest.pop_back(); },
       false, 0, manifest},
      {"slot beyond count", &layout_v4, [](MemberHeader& h) { h.member_index = 3; }, false, 0,
       manifest},
      {"encrypted v5", &layout_v5, [](MemberHeader&) {}, true, 32, encryption},
      {"short key", &layout_v6, [](MemberHeader&) {}, true, 31, encryption},
      {"no key", &layout_v6, [](MemberHeader&) {}, true, 0, encryption},
      {"99999 iterations", &layout_v6, [](MemberHeader& h) { h.kdf_iterations = 99999; }, true, 32,
       encryption},
      {"10000001 iterations", &layout_v6, [](MemberHeader& h) { h.kdf_iterations = 10000001; },
       true, 32, encryption},
      {"zero salt", &layout_v6, [](MemberHeader& h) { h.kdf_salt.fill(0); }, true, 32, encryption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberHeader h = sample_header(*c.layout, 1, 3, c.encrypted);
    c.change(h);
    auto disk = std::make_shared<test::MemoryDisk>(h.member_size);
    PoolMember member = test::member_over(disk);
    expect_error(
        [&] {
          // The key span is cut to key_size, so 31 is one byte short and 0 gives an empty span.
          // The unencrypted cases also pass 0.
          write_member_header(member, h, *c.layout, ByteSpan(key.bytes().data(), c.key_size));
        },
        c.message, ErrorCode::invalid_argument);
    EXPECT_TRUE(disk->calls().empty());
  }
}

// The iteration bounds are inclusive: 100000 and 10000000 are accepted here, while 99999 and
// 10000001 are refused in Refusals. Each value must survive a write and a read.
TEST(HeaderWriter, AcceptsIterationBounds) {
  const DerivedKey key = test::fixed_test_key();
  for (uint32_t iterations : {100000u, 10000000u}) {
    MemberHeader h = sample_header(layout_v6, 0, 2, true);
    h.kdf_iterations = iterations;
    auto disk = test::disk_with_header(h, layout_v6);
    PoolMember member = test::member_over(disk);
    member.read_header(layout_v6);
    EXPECT_EQ(member.header.kdf_iterations, iterations);
  }
}

}  // namespace
}  // namespace korven
