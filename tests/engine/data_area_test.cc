#include "engine/layout/data_area.h"

#include <gtest/gtest.h>

#include "engine/layout/format_layout.h"

namespace korven {
namespace {

constexpr uint64_t kDataOffset = 256 * kMiB;

// The fitting rule written out independently, in wide arithmetic.
bool fits(uint32_t version, unsigned __int128 blocks, uint64_t member_size) {
  const unsigned __int128 checksums =
      version == 5 ? (blocks * 8 + 4095) / 4096 * 4096 : (blocks * 16 + 8191) / 8192 * 8192;
  return kDataOffset + blocks * 4096 + checksums <= member_size;
}

TEST(DataArea, OlderVersionsUseTheWholeMember) {
  for (uint32_t version : {1u, 2u, 3u, 4u}) {
    EXPECT_EQ(data_area_end(version, 512 * kMiB), 512 * kMiB);
    EXPECT_EQ(data_area_end(version, 8 * kMiB + 1), 8 * kMiB + 1);
  }
}

TEST(DataArea, SmallestMembersMeetTheirChecksumArea) {
  // At 384 MiB the data end and the checksum area's start coincide in both versions.
  EXPECT_EQ(data_block_count(5, 384 * kMiB), 32704u);
  EXPECT_EQ(data_area_end(5, 384 * kMiB), 384 * kMiB - 64 * 4096);
  EXPECT_EQ(data_block_count(6, 384 * kMiB), 32640u);
  EXPECT_EQ(data_area_end(6, 384 * kMiB), 384 * kMiB - 64 * 8192);
}

TEST(DataArea, FirstBlockNeedsRoomForItsChecksums) {
  EXPECT_EQ(data_area_end(6, kDataOffset + 12287), kDataOffset);
  EXPECT_EQ(data_area_end(6, kDataOffset + 12288), kDataOffset + 4096);
  EXPECT_EQ(data_area_end(5, kDataOffset + 8191), kDataOffset);
  EXPECT_EQ(data_area_end(5, kDataOffset + 8192), kDataOffset + 4096);
  EXPECT_EQ(data_area_end(6, kDataOffset), kDataOffset);
  EXPECT_EQ(data_area_end(5, 0), kDataOffset);
}

TEST(DataArea, CountIsTheLargestThatFits) {
  const uint64_t sizes[] = {
      384 * kMiB + 1, 384 * kMiB + 4095,    384 * kMiB + 4104,     kDataOffset + 4096 * 513 + 16384,
      1ull << 40,     (1ull << 40) + 12345, 0xFFFFFFFFFFFFF000ull, ~0ull};
  for (uint32_t version : {5u, 6u}) {
    for (uint64_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "v" << version << " size " << size);
      const uint64_t n = data_block_count(version, size);
      EXPECT_TRUE(fits(version, n, size));
      EXPECT_FALSE(fits(version, static_cast<unsigned __int128>(n) + 1, size));
      EXPECT_EQ(data_area_end(version, size), kDataOffset + n * 4096);
    }
  }
}

}  // namespace
}  // namespace korven
