// Text in the system's ANSI code page, as child output and error messages bring it: decoded with
// the code page the system is set to. Run under each code page the build tests with.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "bridge/error_message.h"
#include "control/child_output.h"
#include "platform/code_page.h"

namespace korven {
namespace {

// "Ошибка: диск" in code page 1251, and what the same bytes mean in 1252.
const std::string kBytes = "\xCE\xF8\xE8\xE1\xEA\xE0: \xE4\xE8\xF1\xEA";
const std::u16string kIn1251 = u"\u041E\u0448\u0438\u0431\u043A\u0430: \u0434\u0438\u0441\u043A";
const std::u16string kIn1252 = u"\u00CE\u00F8\u00E8\u00E1\u00EA\u00E0: \u00E4\u00E8\u00F1\u00EA";

TEST(AnsiCodePage, TextIsDecodedWithTheSystemsCodePage) {
  const UINT code_page = GetACP();
  ASSERT_TRUE(code_page == 1251 || code_page == 1252) << "code page " << code_page;
  const std::u16string expected = code_page == 1251 ? kIn1251 : kIn1252;

  EXPECT_EQ(platform::ansi_to_utf16(kBytes), expected);
  EXPECT_EQ(platform::ansi_to_utf16(""), std::u16string());
  EXPECT_EQ(decode_child_output(kBytes, u"unreadable"), expected);
  EXPECT_EQ(error_message_to_utf16(kBytes), expected);
  // One byte that is not UTF-8 decides for the whole text.
  EXPECT_EQ(decode_child_output("exit \xE4", u"unreadable"), u"exit " + expected.substr(8, 1));
  // Valid UTF-8 stays UTF-8 whatever the code page.
  EXPECT_EQ(decode_child_output("\xD0\x94", u"unreadable"), u"\u0414");
  EXPECT_EQ(error_message_to_utf16("\xD0\x94"), u"\u0414");
}

}  // namespace
}  // namespace korven
