/*
 * Checks the 1252 decoder over all 256 bytes: each gives exactly one UTF-16 unit, bytes below 0x80
 * and from 0xA0 keep their value, and 0x80 to 0x9F follow the code page's own table.
 */
#include "common/windows_1252.h"

#include <gtest/gtest.h>

#include <string>

namespace korven {
namespace {

TEST(Windows1252, EveryByteIsOneCharacter) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string text = windows_1252_to_utf16(all);
  // 256 units show no byte was dropped or widened to a pair.
  ASSERT_EQ(text.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(text[b], char16_t(b)) << b;
    }
  }
  // The code page's own characters, and its unassigned bytes as C1 controls.
  EXPECT_EQ(text[0x80], u'\u20ac');
  EXPECT_EQ(text[0x8A], u'\u0160');
  EXPECT_EQ(text[0x92], u'\u2019');
  EXPECT_EQ(text[0x99], u'\u2122');
  EXPECT_EQ(text[0x9F], u'\u0178');
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(text[b], char16_t(b)) << b;
  EXPECT_EQ(windows_1252_to_utf16(""), u"");
}

}  // namespace
}  // namespace korven
