// The carry-less CRC-64 against the table on random lengths, alignments and starting values:
// around the 64-byte lanes and the 16-byte blocks, and over long runs that fold many times.
#include "common/crc64_clmul.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/crc64.h"
#include "common/crc_table.h"

namespace korven {
namespace {

class Crc64Clmul : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!crc64_clmul_supported()) GTEST_SKIP() << "no carry-less multiplication on this CPU";
    std::mt19937_64 random(20261213);
    data_.resize(20000);
    for (auto& byte : data_) byte = static_cast<uint8_t>(random());
  }

  std::vector<uint8_t> data_;
};

TEST_F(Crc64Clmul, CheckValueAndContinuation) {
  EXPECT_EQ(crc64_clmul("123456789", 9), 0x995DC9BBDF1939FAull);
  const uint8_t* p = data_.data();
  EXPECT_EQ(crc64_clmul(p + 100, 4000, crc64_clmul(p, 100)), crc64_clmul(p, 4100));
  // A continued checksum of all-ones and of zero starting values over whole lanes.
  EXPECT_EQ(crc64_clmul(p, 4096, ~uint64_t{0}), crc64_table(p, 4096, ~uint64_t{0}));
  EXPECT_EQ(crc64_clmul(p, 4096), crc64(p, 4096));
}

TEST_F(Crc64Clmul, MatchesTheTableOnRandomLengthsAndAlignments) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Half the cases short (every tail and lane boundary), half up to the whole buffer.
    const size_t offset = random() % 16;
    const size_t limit = i % 2 == 0 ? 300 : data_.size() - offset;
    const size_t length = random() % (limit + 1);
    const uint64_t start = i % 3 == 0 ? 0 : random();
    const uint8_t* p = data_.data() + offset;
    ASSERT_EQ(crc64_clmul(p, length, start), crc64_table(p, length, start))
        << "offset " << offset << " length " << length << " start " << start;
  }
}

}  // namespace
}  // namespace korven
