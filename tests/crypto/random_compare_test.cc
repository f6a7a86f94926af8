#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "crypto/constant_time.h"
#include "crypto/random.h"

namespace korven {
namespace {

TEST(RandomTest, FillsWholeBufferAndEmptyIsNoOp) {
  fill_random(MutableByteSpan());  // null and empty: nothing is touched
  std::array<uint8_t, 64> a{}, b{};
  fill_random(a);
  fill_random(b);
  // 64 random bytes are all zero, or repeat, with negligible probability.
  EXPECT_NE(a, (std::array<uint8_t, 64>{}));
  EXPECT_NE(a, b);
  // The last byte is reached too.
  std::vector<uint8_t> tail(4097, 0);
  for (int i = 0; i < 4 && tail.back() == 0; ++i) fill_random(tail);
  EXPECT_NE(tail.back(), 0);
}

TEST(ConstantTimeEqualTest, Cases) {
  std::array<uint8_t, 32> x{}, y{};
  for (size_t i = 0; i < 32; ++i) x[i] = y[i] = static_cast<uint8_t>(i * 3);
  EXPECT_TRUE(constant_time_equal(x, y));
  EXPECT_TRUE(constant_time_equal(ByteSpan(), ByteSpan()));
  EXPECT_TRUE(constant_time_equal(ByteSpan(x.data(), 0), ByteSpan(y.data() + 5, 0)));
  EXPECT_FALSE(constant_time_equal(ByteSpan(x.data(), 31), ByteSpan(y.data(), 32)));
  y[31] ^= 0x80;
  EXPECT_FALSE(constant_time_equal(x, y));
  y[31] ^= 0x80;
  y[0] ^= 1;
  EXPECT_FALSE(constant_time_equal(x, y));
}

}  // namespace
}  // namespace korven
