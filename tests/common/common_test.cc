/*
 * Checks the shared helpers against fixed expectations: conversion between UTF-16 and UTF-8 and
 * its refusal of broken input, the one-step UTF-8 decoder that says why a sequence fails,
 * little-endian fields at unaligned offsets, known FNV-1a and CRC-64 values with continuation from
 * an earlier result, and zeroing of buffers both directly and when a scope is left by an
 * exception. Each test stands alone and shares no state.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/crc64.h"
#include "common/fnv.h"
#include "common/le.h"
#include "common/utf.h"
#include "common/wipe.h"

namespace korven {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  // One character of each UTF-8 length follows the 'a', from one to four bytes, and the four-byte
  // one is a surrogate pair in UTF-16.
  const std::u16string text = u"a\u00e9\u20ac\U0001F600z";
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(utf16_to_utf8(text), utf8);
  EXPECT_EQ(utf8_to_utf16(utf8), text);
  EXPECT_EQ(utf16_to_utf8(u""), "");
}

TEST(Utf, UnpairedSurrogatesAreErrorsNeverReplaced) {
  // A lone high unit, a lone low unit, and a low before a high; that last order makes two unpaired
  // units, not one character.
  for (std::u16string bad : {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                             std::u16string(u"a") + char16_t(0xDC00) + char16_t(0xD800)}) {
    try {
      utf16_to_utf8(bad);
      // Reached only if the conversion returned instead of throwing.
      FAIL() << "accepted an unpaired surrogate";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "invalid Unicode text");
    }
    // The message variant does not throw; its output holds the UTF-8 form of U+FFFD, so error text
    // can still show the bad input.
    EXPECT_EQ(utf16_to_utf8_for_message(bad).find("\xEF\xBF\xBD") != std::string::npos, true);
  }
}

TEST(Utf, InvalidUtf8IsRefused) {
  const char* cases[] = {
      "\x80",              // lone continuation byte
      "\xC0\x80",          // overlong lead
      "\xC1\xBF",          // overlong lead
      "\xE0\x80\x80",      // overlong three-byte form
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // invalid lead
      "\xE2\x82",          // truncated
      "\xC3\x28",          // bad continuation
  };
  for (const char* c : cases) {
    // The optional-returning reader and the throwing one refuse the same inputs, so callers of
    // either accept the same text.
    EXPECT_FALSE(try_utf8_to_utf16(c).has_value()) << testing::PrintToString(std::string(c));
    EXPECT_THROW(utf8_to_utf16(c), std::runtime_error);
  }
  // U+10FFFF is accepted while F4 90 80 80 above it is refused, so the upper bound is tested from
  // both sides.
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF is the last scalar
}

// The step decoder is what every UTF-8 reader reports from, so its status and length decide
// each reader's message and offset.
TEST(Utf, StepDecoderReportsStatusScalarAndLength) {
  struct Case {
    const char* text;
    size_t position;
    Utf8Status status;
    char32_t scalar;  // checked when ok
    size_t length;
  };
  // Readers place errors at the sequence start plus this length: in a string starting at byte 2,
  // C3 41 is reported at 4 and F4 90 80 80 at 6.
  const Case cases[] = {
      {"a", 0, Utf8Status::ok, U'a', 1},
      {"x\xC3\xA9", 1, Utf8Status::ok, 0xE9, 2},
      {"\xF4\x8F\xBF\xBF", 0, Utf8Status::ok, 0x10FFFF, 4},
      {"\x80", 0, Utf8Status::invalid_lead, 0, 1},
      {"\xC1\xBF", 0, Utf8Status::invalid_lead, 0, 1},
      {"\xF5\x80\x80\x80", 0, Utf8Status::invalid_lead, 0, 1},
      {"\xE2\x82", 0, Utf8Status::truncated, 0, 2},
      {"\xE2\x28", 0, Utf8Status::truncated, 0, 2},  // the end is checked first
      {"\xE2\x82\x28z", 0, Utf8Status::invalid_continuation, 0, 3},
      {"\xE0\x80\x80", 0, Utf8Status::overlong, 0, 3},
      {"\xED\xA0\x80", 0, Utf8Status::invalid_scalar, 0, 3},
      {"\xF4\x90\x80\x80", 0, Utf8Status::invalid_scalar, 0, 4},
  };
  for (const Case& c : cases) {
    const Utf8Step step = decode_utf8_step(c.text, c.position);
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(step.status, c.status);
    EXPECT_EQ(step.length, c.length);
    // The scalar means something only on ok, so it is compared only then.
    if (c.status == Utf8Status::ok) {
      EXPECT_EQ(step.scalar, c.scalar);
    }
  }
}

TEST(LittleEndian, FieldsAtOffsets) {
  // The writes do not overlap: 2 bytes at 1..2, 4 at 3..6, 8 at 7..14; bytes 0 and 15 stay zero,
  // and the odd offsets show no alignment is needed.
  uint8_t b[16] = {};
  put_u16(b, 1, 0x1234);
  put_u32(b, 3, 0xA1B2C3D4u);
  put_u64(b, 7, 0x0102030405060708ull);
  // Least significant byte first: 0x1234 at offset 1 becomes 34 then 12.
  const uint8_t expected[16] = {0,    0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x08,
                                0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 16),
            std::string(reinterpret_cast<const char*>(expected), 16));
  EXPECT_EQ(get_u16(b, 1), 0x1234);
  EXPECT_EQ(get_u32(b, 3), 0xA1B2C3D4u);
  EXPECT_EQ(get_u64(b, 7), 0x0102030405060708ull);
  EXPECT_EQ(get_u8(b, 15), 0);
}

TEST(Integrity, KnownValues) {
  // FNV-1a of no bytes is the starting value itself.
  EXPECT_EQ(fnv1a_32("", 0), 0x811C9DC5u);
  EXPECT_EQ(fnv1a_32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(fnv1a_32("foobar", 6), 0xBF9CF968u);
  EXPECT_EQ(fnv1a_64("a", 1), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(fnv1a_64("foobar", 6), 0x85944171F73967E8ull);
  EXPECT_EQ(crc64("123456789", 9), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(crc64("", 0), 0u);
  // Continuing a checksum equals checksumming the whole.
  EXPECT_EQ(crc64("6789", 4, crc64("12345", 5)), 0x995DC9BBDF1939FAull);
  // The third argument carries an earlier result, so "foo" then "bar" gives the same value as
  // "foobar" above.
  EXPECT_EQ(fnv1a_32("bar", 3, fnv1a_32("foo", 3)), 0xBF9CF968u);
}

TEST(Wipe, ZeroesBuffersAndOnScopeExit) {
  std::string secret = "correct horse battery staple";
  secure_wipe(secret);
  // Every byte of the string reads as zero after the wipe.
  EXPECT_EQ(secret, std::string(secret.size(), '\0'));
  char buffer[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
  try {
    // The guard's destructor runs during unwinding, so the buffer is zeroed even though the block
    // is left by a throw.
    WipeOnExit guard(buffer, sizeof buffer);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
}

}  // namespace
}  // namespace korven
