/*
 * Checks sizing and encoding of UTF-8 into a caller's fixed buffer; both answer nullopt on an
 * unpaired surrogate, and encoding also on too small a buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/utf.h"

namespace korven {
namespace {

TEST(UtfInto, SizesAndEncodesWithoutAllocating) {
  const std::u16string text = u"a\u00e9\u20ac\U0001F600";
  // One, two, three and four bytes make 10.
  ASSERT_EQ(utf8_length(text), 10u);
  char buffer[10];
  ASSERT_EQ(encode_utf8_into(text, buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(encode_utf8_into(text, buffer, 9), std::nullopt);  // does not fit
  EXPECT_EQ(utf8_length(u""), 0u);

  const std::u16string bad = std::u16string(u"x") + char16_t(0xDBFF);
  EXPECT_EQ(utf8_length(bad), std::nullopt);
  EXPECT_EQ(encode_utf8_into(bad, buffer, sizeof buffer), std::nullopt);
}

}  // namespace
}  // namespace korven
