#include "platform/console.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <memory>
#include <string>

#include "platform/win_error.h"
#include "tests/support/host_pipe.h"
#include "tests/support/pseudo_terminal.h"

namespace korven::platform {
namespace {

// A terminal on standard input and the console over it.
class TerminalConsoleTest : public ::testing::Test {
 protected:
  TerminalConsoleTest() : stdin_(terminal_.terminal()), console_(standard_input_console()) {}

  // One read of at most `capacity` units.
  std::u16string read(size_t capacity = 64) {
    std::u16string buffer(capacity, u'\0');
    size_t n = 0;
    EXPECT_TRUE(console_->read(buffer.data(), capacity, n));
    buffer.resize(n);
    return buffer;
  }

  test::PseudoTerminal terminal_;
  test::StdinRedirect stdin_;
  std::unique_ptr<Console> console_;
};

TEST_F(TerminalConsoleTest, ModeIsLineInputAndEchoOfTheTerminal) {
  ASSERT_NE(console_, nullptr);
  uint32_t mode = 0;
  ASSERT_TRUE(console_->get_mode(mode));
  EXPECT_EQ(mode, kConsoleLineInput | kConsoleEchoInput);

  const std::vector<unsigned char> before = terminal_.settings();
  const unsigned flags_before = terminal_.local_flags();
  ASSERT_TRUE(console_->set_mode(kConsoleLineInput));
  EXPECT_EQ(terminal_.local_flags(), flags_before & ~unsigned{ECHO});
  ASSERT_TRUE(console_->get_mode(mode));
  EXPECT_EQ(mode, kConsoleLineInput);

  ASSERT_TRUE(console_->set_mode(kConsoleLineInput | kConsoleEchoInput));
  EXPECT_EQ(terminal_.settings(), before);
}

TEST_F(TerminalConsoleTest, ReadsOneLineAtATimeAsUtf16) {
  terminal_.type("h\xc3\xa9llo \xf0\x9f\x98\x80\nsecond\n");
  EXPECT_EQ(read(), u"h\u00e9llo \U0001F600\n");
  EXPECT_EQ(read(), u"second\n");
}

TEST_F(TerminalConsoleTest, InvalidBytesArriveAsUnpairedSurrogates) {
  // A stray byte, a sequence cut short by an ASCII byte, an overlong form, an encoded surrogate.
  terminal_.type(
      "\xff|\xc3"
      "A|\xc0\xaf|\xed\xa0\x80|\n");
  EXPECT_EQ(read(),
            u"\xDCFF|\xDCC3"
            u"A|\xDCC0\xDCAF|\xDCED|\n");
}

TEST_F(TerminalConsoleTest, ALineLongerThanTheBufferIsReadOnByTheNextRead) {
  terminal_.type(
      "abcdef\nab\xf0\x9f\x98\x80"
      "c\n");
  EXPECT_EQ(read(4), u"abcd");
  EXPECT_EQ(read(4), u"ef\n");
  // A character of two units is split over two reads, never lost.
  EXPECT_EQ(read(3), u"ab\xD83D");
  EXPECT_EQ(read(3),
            u"\xDE00"
            u"c\n");
}

TEST_F(TerminalConsoleTest, FlushDropsTypedAheadInputAndHeldUnits) {
  terminal_.type("\xf0\x9f\x98\x80 rest\nsecond line\n");
  EXPECT_EQ(read(1), u"\xD83D");
  ASSERT_TRUE(console_->flush_input());
  terminal_.type("fresh\n");
  EXPECT_EQ(read(), u"fresh\n");
}

TEST_F(TerminalConsoleTest, EndOfInputAtTheStartOfALineGivesNothing) {
  terminal_.type("\x04");
  EXPECT_EQ(read(), u"");
}

TEST(StandardInputConsoleTest, InputThatIsNoTerminalHasNoConsoleMode) {
  test::HostPipe pipe;
  test::StdinRedirect redirect(pipe.read_end());
  std::unique_ptr<Console> console = standard_input_console();
  ASSERT_NE(console, nullptr);
  uint32_t mode = 0;
  EXPECT_FALSE(console->get_mode(mode));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
}

TEST(StandardInputConsoleTest, ClosedStandardInputHasNoConsole) {
  test::StdinRedirect redirect(-1);
  EXPECT_EQ(standard_input_console(), nullptr);
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
}

}  // namespace
}  // namespace korven::platform
