// The table-driven CRCs (the only ones of the Windows build) against published check values, a
// 4096-byte block, and, where crc64 and crc32 come from liblzma, against liblzma at every length
// and alignment around the eight-byte steps.
#include "common/crc_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/crc32.h"
#include "common/crc64.h"

namespace korven {
namespace {

std::vector<uint8_t> block() {
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 131 + 7) >> 3);
  return data;
}

TEST(CrcTable, CheckValuesAndContinuation) {
  EXPECT_EQ(crc64_table("123456789", 9), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(crc32_table("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc64_table("", 0), 0u);
  EXPECT_EQ(crc32_table("", 0), 0u);
  EXPECT_EQ(crc64_table("6789", 4, crc64_table("12345", 5)), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(crc32_table("6789", 4, crc32_table("12345", 5)), 0xCBF43926u);

  std::vector<uint8_t> data = block();
  EXPECT_EQ(crc64_table(data.data(), data.size()), 0xD727F76F55D0A862ull);
  EXPECT_EQ(crc32_table(data.data(), data.size()), 0x68CF1518u);
}

TEST(CrcTable, MatchesTheBuildsCrcAtEveryLengthAndOffset) {
  std::vector<uint8_t> data = block();
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t length = 0; length < 40; ++length) {
      const uint8_t* p = data.data() + offset;
      ASSERT_EQ(crc64_table(p, length), crc64(p, length)) << offset << "+" << length;
      ASSERT_EQ(crc32_table(p, length), crc32(p, length)) << offset << "+" << length;
      ASSERT_EQ(crc64_table(p, length, 0x1234), crc64(p, length, 0x1234));
    }
  }
  EXPECT_EQ(crc64_table(data.data() + 3, 4000), crc64(data.data() + 3, 4000));
}

}  // namespace
}  // namespace korven
