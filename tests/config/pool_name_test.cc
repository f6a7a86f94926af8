/*
 * Runs validate_pool_name over a table of names and compares how each call ends, through
 * test::outcome, with one expected text. The rows cover each rule in turn: length counted in
 * UTF-16 units, a space or period at the ends, characters a volume label refuses, and unpaired
 * surrogates. The last rows break several rules at once and show the order in which the rules are
 * applied.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/pool_name.h"
#include "tests/config/config_test_util.h"

namespace korven {
namespace {

const std::string kLength = "invalid_argument: pool name must contain 1 to 32 UTF-16 code units";
const std::string kEnds =
    "invalid_argument: pool name cannot start or end with a space or end with a period";
const std::string kLabel =
    "invalid_argument: pool name contains a character not allowed in a Windows volume label";
const std::string kSurrogate =
    "invalid_argument: pool name contains an invalid UTF-16 surrogate pair";

// Builds names around the limit, such as 33 units of "a", one over.
std::u16string repeat(std::u16string_view piece, int times) {
  std::u16string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct NameCase {
  std::u16string name;
  std::string expected;
};

TEST(PoolName, RulesInOrder) {
  // 0xDBFF 0xDFFF is the highest valid pair and passes, while 0xD800 or 0xDC00 alone fail; U+00A0
  // passes because only U+0020 counts as a space at the ends, and 0x7F and 0x1F are refused as
  // label characters. In "a:" followed by 0xDC00 the colon comes first, so the label rule wins.
  const std::vector<NameCase> cases = {
      {u"Korven", "ok"},
      {u"x", "ok"},
      {repeat(u"a", 32), "ok"},
      {repeat(u"a", 33), kLength},
      {u"", kLength},
      // Sixteen characters outside the Basic Multilingual Plane are 32 units; seventeen are 34.
      {repeat(u"\U0001F600", 16), "ok"},
      {repeat(u"\U0001F600", 17), kLength},
      {u".hidden", "ok"},
      {u"Pool One", "ok"},
      {u"Pool.", kEnds},
      {u"Pool ", kEnds},
      {u" Pool", kEnds},
      {u"Pool\t", kLabel},  // only U+0020 counts as a space
      {u"\u00A0Pool", "ok"},
      {u"Caf\u00E9 \u6C60", "ok"},
      {u"a\tb", kLabel},
      {u"a\x7F", kLabel},
      {u"a\x1F", kLabel},
      {u"a:b", kLabel},
      {u"a\"b", kLabel},
      {u"a<b", kLabel},
      {u"a>b", kLabel},
      {u"a/b", kLabel},
      {u"a\\b", kLabel},
      {u"a|b", kLabel},
      {u"a?b", kLabel},
      {u"a*b", kLabel},
      {std::u16string(u"a") + char16_t(0xD800), kSurrogate},
      {std::u16string(1, char16_t(0xD800)) + u"ab", kSurrogate},
      {std::u16string(u"a") + char16_t(0xDC00) + u"b", kSurrogate},
      {std::u16string(u"a") + char16_t(0xDBFF) + char16_t(0xDFFF), "ok"},
      // The length rule comes first, then the ends, then the units from the first on.
      {repeat(u":", 40), kLength},
      {u" a:", kEnds},
      {std::u16string(u"a") + char16_t(0xDC00) + u":", kSurrogate},
      {std::u16string(u"a:") + char16_t(0xDC00), kLabel},
  };
  for (const NameCase& c : cases) {
    // The failure text shows only the name's length in units, since the name is UTF-16 and may
    // hold unpaired surrogates.
    EXPECT_EQ(test::outcome([&] { validate_pool_name(c.name); }), c.expected)
        << "name of " << c.name.size() << " units";
  }
}

}  // namespace
}  // namespace korven
