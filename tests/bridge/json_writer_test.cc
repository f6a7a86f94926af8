/*
 * Checks the JSON writer's append functions by comparing exact output bytes: string escaping, the
 * refusal of unpaired surrogates and oversized text without changing the document, and the forms
 * written for numbers, optional numbers, booleans, string arrays and drive letters.
 */
#include "bridge/json_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace korven {
namespace {

// Starts from an empty document so each case compares only the quoted, escaped value that the
// writer appends.
std::string json_string(std::u16string_view text) {
  std::string doc;
  append_json_string(doc, text);
  return doc;
}

TEST(JsonString, EscapesByteForByte) {
  // Short escapes for the five named controls, \u00xx in lower case for the other controls,
  // nothing for '/', DEL or non-ASCII UTF-8.
  std::u16string text = u"\t\"\\";
  text += char16_t(0x1F);
  text += u"\u00e9/\x7f\b\f\n\r";
  text += char16_t(0x00);
  text += char16_t(0x0B);
  // U+1F600 is a surrogate pair in UTF-16 and must come out as the four UTF-8 bytes F0 9F 98 80,
  // not as two escapes.
  text += u"\U0001F600";
  EXPECT_EQ(json_string(text),
            "\"\\t\\\"\\\\\\u001f\xC3\xA9/\x7f\\b\\f\\n\\r\\u0000\\u000b\xF0\x9F\x98\x80\"");
  EXPECT_EQ(json_string(u""), "\"\"");
}

TEST(JsonString, RefusesUnpairedSurrogatesAndLeavesTheDocument) {
  for (std::u16string bad :
       {std::u16string(1, char16_t(0xD800)), std::u16string(u"a") + char16_t(0xDC00) + u"b"}) {
    std::string doc = "{\"x\":";
    try {
      append_json_string(doc, bad);
      FAIL() << "accepted an unpaired surrogate";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid UTF-16 text");
    }
    // After the throw the document still holds only its prefix, so a refused string leaves no
    // opening quote or partial text behind.
    EXPECT_EQ(doc, "{\"x\":");
  }
}

TEST(JsonString, RefusesTextAboveTheLengthLimitBeforeReadingIt) {
  char16_t unit = u'a';
  // The limit is checked on the length alone; the view is never read.
  std::u16string_view huge(&unit, size_t{2147483648u});
  std::string doc;
  EXPECT_THROW(
      {
        try {
          append_json_string(doc, huge);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "text is too long");
          // Rethrown so that EXPECT_THROW also sees the exception type once the message has been
          // checked.
          throw;
        }
      },
      std::invalid_argument);
}

TEST(JsonValues, NumbersBooleansNullsArraysAndDrives) {
  std::string doc;
  append_json_u64(doc, 0);
  doc += ',';
  append_json_u64(doc, UINT64_MAX);
  doc += ',';
  // An empty optional is written as null in both the 64-bit and 32-bit forms.
  append_json_optional_u64(doc, std::nullopt);
  doc += ',';
  append_json_optional_u32(doc, UINT32_MAX);
  doc += ',';
  append_json_optional_u32(doc, std::nullopt);
  doc += ',';
  append_json_bool(doc, true);
  doc += ',';
  append_json_bool(doc, false);
  doc += ',';
  append_json_string_array(doc, {});
  doc += ',';
  append_json_string_array(doc, {u"a", u"", u"C:\\x"});
  doc += ',';
  append_json_drive(doc, u'Q');
  EXPECT_EQ(doc,
            "0,18446744073709551615,null,4294967295,null,true,false,[],[\"a\",\"\",\"C:\\\\x\"],"
            "\"Q:\"");
}

}  // namespace
}  // namespace korven
