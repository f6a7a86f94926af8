/*
 * Tests read_password_argument, which turns a pointer and a UTF-16 unit count into an optional
 * SecureString of UTF-8 bytes. A null pointer with zero length means no password, up to
 * kMaxPasswordUnits units are converted, and bad arguments throw messages that are checked in a
 * fixed order.
 */
#include "bridge/password_argument.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge_test_util.h"

namespace korven {
namespace {

using test::thrown_message;

std::string text_of(const SecureString& s) {
  return std::string(reinterpret_cast<const char*>(s.bytes().data), s.bytes().size);
}

TEST(PasswordArgument, AbsentOrUtf8Bytes) {
  EXPECT_FALSE(read_password_argument(nullptr, 0).has_value());

  // No terminator is needed: only `length` units are read.
  const char16_t units[] = {u'p', u'\u00e9', u'\u20ac', 0xD83D, 0xDE00, u'X'};
  // The five units hold p, é, € and one surrogate pair, which gives 1+2+3+4 = 10 UTF-8 bytes; X
  // lies past the length and is absent from the result.
  auto password = read_password_argument(units, 5);
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(text_of(*password), "p\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

  // The limit counts units, not bytes: 4,096 three-byte characters pass.
  std::u16string longest(kMaxPasswordUnits, u'\u20ac');
  password = read_password_argument(longest.data(), kMaxPasswordUnits);
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(password->size(), 3u * kMaxPasswordUnits);
}

TEST(PasswordArgument, RefusalsInOrder) {
  std::u16string long_text(kMaxPasswordUnits + 1, u'a');
  const char16_t with_nul[] = {u'a', 0, u'b'};
  const char16_t unpaired[] = {u'a', 0xDC00, u'b'};
  const char16_t late_surrogate_after_nul[] = {0, 0xD800};
  struct Case {
    const char16_t* pointer;
    uint32_t length;
    const char* message;
  };
  // A zero length is refused even with a valid pointer. A nul is reported before an unpaired
  // surrogate that follows it, and a low surrogate is invalid whether it stands alone or between
  // letters.
  const Case cases[] = {
      {u"secret", 0, "password length is zero"},
      {nullptr, 1, "password pointer or length is invalid"},
      {long_text.data(), kMaxPasswordUnits + 1, "password pointer or length is invalid"},
      {nullptr, 0xFFFFFFFFu, "password pointer or length is invalid"},
      {with_nul, 3, "password contains a null character"},
      {late_surrogate_after_nul, 2, "password contains a null character"},
      {unpaired, 3, "password is not valid Unicode"},
      {unpaired + 1, 1, "password is not valid Unicode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown_message([&] { read_password_argument(c.pointer, c.length); }), c.message)
        << c.message;
  }
}

}  // namespace
}  // namespace korven
