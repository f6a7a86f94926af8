// v6 checksum pages damaged on real images while the pool was closed: a fresh open must refuse
// reads into the group and a scrub must report every block of it, also when the page reaches
// memory ahead of time, fetched with the pages of earlier groups by a sequential read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pool/format_pool.h"
#include "engine/space/data_checksum.h"
#include "engine/state/pool.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/image_pool.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::expect_error;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kData = 0x10000000;
constexpr uint64_t k384 = 384 * kMiB;
constexpr uint64_t kGroupBlocks = 512;
// Two whole groups and 100 blocks of a third: the file lies from the data offset on.
constexpr uint64_t kFileBlocks = 2 * kGroupBlocks + 100;
constexpr char kPassword[] = "page damage password";

std::vector<uint8_t> pattern(uint64_t length) {
  std::vector<uint8_t> out(length);
  for (uint64_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i * 31 + i / kBlock);
  return out;
}

Pool open_pool(const std::vector<std::u16string>& images, bool encrypted) {
  return encrypted ? Pool::open_v6_encrypted(images, ByteSpan(std::string_view(kPassword)))
                   : Pool::open_v6(images);
}

TEST(ChecksumPageDamage, APageFetchedAheadIsCheckedBeforeItVouchesForAnyBlock) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    test::TempDir dir;
    const std::vector<std::u16string> images{dir.win("m0.img")};
    format_v6(images, k384);
    if (encrypted) test::encrypt_formatted_v6_pool(images, kPassword);
    const std::vector<uint8_t> data = pattern(kFileBlocks * kBlock);
    {
      Pool pool = open_pool(images, encrypted);
      pool.create_file("f");
      ASSERT_EQ(pool.write_file("f", 0, data), data.size());
    }
    // Both pages of group 2, so the active one is hit whichever it is. The entry changed is one
    // that no block of the file uses: taken on trust, the page would pass every block.
    for (const uint8_t page : {uint8_t{0}, uint8_t{1}}) {
      const uint64_t at = v6_checksum_page_offset(k384, 2, page) + 400 * 8;
      std::vector<uint8_t> byte = test::read_image(images[0], at, 1);
      byte[0] ^= 0x5A;
      test::write_image(images[0], at, byte);
    }

    {
      // Groups 0 and 1 read front to back in 1 MiB pieces: the miss of group 1 continues a
      // stream and fetches the pages of the groups ahead with it, group 2's among them.
      const Pool pool = open_pool(images, encrypted);
      std::vector<uint8_t> piece(kMiB);
      for (uint64_t at = 0; at < 2 * kGroupBlocks * kBlock; at += kMiB) {
        ASSERT_EQ(pool.read_file("f", at, piece), kMiB);
        ASSERT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + at));
      }
      expect_error([&] { pool.read_file("f", 2 * kGroupBlocks * kBlock, piece); },
                   "file f: v6 checksum page is missing or damaged on member 0 group 2",
                   ErrorCode::corrupt);
    }

    const Pool pool = open_pool(images, encrypted);
    std::vector<ScrubDamage> found;
    EXPECT_EQ(pool.scrub([&](const ScrubDamage& d) { found.push_back(d); }), 100u);
    ASSERT_EQ(found.size(), 100u);
    for (uint64_t k = 0; k < 100; ++k) {
      const uint64_t block = 2 * kGroupBlocks + k;
      EXPECT_EQ(found[k], (ScrubDamage{"f", 0, block * kBlock, kData + block * kBlock}));
    }
  }
}

}  // namespace
}  // namespace korven
