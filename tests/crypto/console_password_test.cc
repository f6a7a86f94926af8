#include "crypto/console_password.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "tests/crypto/freed_memory_watch.h"
#include "tests/support/scripted_console.h"

namespace korven {
namespace {

using test::ScriptedConsole;

constexpr char16_t kPrompt[] = u"Korven password: ";
constexpr uint32_t kEchoOff = ScriptedConsole::kInitialMode & ~platform::kConsoleEchoInput;
constexpr char kLengthMessage[] = "password length must be 1 to 1024 characters";

std::string utf8(const SecureString& s) {
  return std::string(reinterpret_cast<const char*>(s.bytes().data), s.size());
}

std::u16string units(size_t count, char16_t unit = u'x') {
  return std::u16string(count, unit);
}

// The message of the std::runtime_error that `call` throws ("" when it throws nothing).
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class ConsolePasswordTest : public ::testing::Test {
 protected:
  SecureString read() { return read_console_password(kPrompt, &console); }
  std::string read_failure() {
    return failure_of([&] { read(); });
  }

  // What must hold after any entry that got as far as reading: echo was off for every read, each
  // read got a zeroed buffer, the buffer was wiped before the mode went back, the mode is the one
  // from before, and the prompt was followed by a newline.
  void expect_console_left_clean() {
    EXPECT_EQ(console.mode, ScriptedConsole::kInitialMode);
    for (uint32_t mode : console.modes_at_reads) EXPECT_EQ(mode, kEchoOff);
    EXPECT_EQ(console.dirty_buffers, 0u);
    ASSERT_FALSE(console.buffer_zero_at_set_mode.empty());
    for (bool zero : console.buffer_zero_at_set_mode) EXPECT_TRUE(zero);
    EXPECT_EQ(console.error_output.substr(0, std::u16string(kPrompt).size() + 1),
              std::u16string(kPrompt) + u"\n");
  }

  ScriptedConsole console;
};

TEST_F(ConsolePasswordTest, AcceptsOneLineWithoutItsLineEnd) {
  struct Case {
    std::u16string typed;
    std::string password;
  };
  const Case cases[] = {
      {u"secret\r\n", "secret"},
      {u"secret\n", "secret"},
      {u"a b\r\r\n", "a b"},
      {u"p\u00e4ss\U0001F600\r\n", "p\xc3\xa4ss\xf0\x9f\x98\x80"},
      {units(1024) + u"\r\n", std::string(1024, 'x')},
      {units(1024, u'\u20ac') + u"\r\n",
       [] {
         std::string s;
         for (int i = 0; i < 1024; ++i) s += "\xe2\x82\xac";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.substr(0, 16));
    console = ScriptedConsole();
    console.script_read(c.typed);
    EXPECT_EQ(utf8(read()), c.password);
    EXPECT_EQ(console.reads, 1u);
    EXPECT_EQ(console.error_output, std::u16string(kPrompt) + u"\n");
    expect_console_left_clean();
  }
}

TEST_F(ConsolePasswordTest, RefusesBadLinesAndLeavesTheConsoleClean) {
  struct Case {
    const char* name;
    std::function<void(ScriptedConsole&)> script;
    std::string message;
  };
  const Case cases[] = {
      {"empty line", [](ScriptedConsole& c) { c.script_read(u"\r\n"); }, kLengthMessage},
      {"only line ends", [](ScriptedConsole& c) { c.script_read(u"\r\r\n\n"); }, kLengthMessage},
      {"1025 characters", [](ScriptedConsole& c) { c.script_read(units(1025) + u"\n"); },
       kLengthMessage},
      {"unpaired surrogate",
       [](ScriptedConsole& c) {
         c.script_read(
             u"ab\xD800"
             u"c\r\n");
       },
       "password contains invalid Unicode or is too long"},
      {"lone low surrogate", [](ScriptedConsole& c) { c.script_read(u"\xDC41\r\n"); },
       "password contains invalid Unicode or is too long"},
      {"failed read", [](ScriptedConsole& c) { c.script_failure(); },
       "password entry was cancelled"},
      {"nothing read", [](ScriptedConsole&) {}, "password entry was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console = ScriptedConsole();
    c.script(console);
    EXPECT_EQ(read_failure(), c.message);
    expect_console_left_clean();
  }
}

TEST_F(ConsolePasswordTest, ReadsALineLongerThanTheBufferToItsEnd) {
  // 1025 characters and CR fill one buffer exactly and leave the LF behind; longer lines take
  // several reads. Each is consumed, so the next entry reads the next line.
  for (size_t length : {size_t{1025}, size_t{1026}, size_t{3000}}) {
    SCOPED_TRACE(length);
    console = ScriptedConsole();
    console.script_read(units(length) + u"\r\n");
    console.script_read(u"next\r\n");
    EXPECT_EQ(read_failure(), kLengthMessage);
    EXPECT_EQ(console.flushes, 0u);
    expect_console_left_clean();
    EXPECT_EQ(utf8(read()), "next");
  }
}

TEST_F(ConsolePasswordTest, DiscardsALineThatDoesNotEndWithinTheAllowedReads) {
  console.script_read(units(kConsoleReadUnits * 66));
  console.script_read(u"typed ahead\r\n");
  EXPECT_EQ(read_failure(), kLengthMessage);
  EXPECT_EQ(console.reads, 1 + kOverlongLineReads);
  EXPECT_EQ(console.flushes, 1u);
  EXPECT_EQ(console.scripted_reads_left(), 0u);
  expect_console_left_clean();
}

TEST_F(ConsolePasswordTest, DiscardsPendingInputWhenReadingOnFails) {
  console.script_read(units(2000));
  console.script_failure();
  console.script_read(u"typed ahead\r\n");
  EXPECT_EQ(read_failure(), kLengthMessage);
  EXPECT_EQ(console.reads, 3u);
  EXPECT_EQ(console.flushes, 1u);
  expect_console_left_clean();
}

TEST_F(ConsolePasswordTest, RefusesAConsoleItCannotUseBeforeReading) {
  EXPECT_EQ(failure_of([] { read_console_password(kPrompt, nullptr); }),
            "password entry requires an interactive console");

  console.fail_get_mode = true;
  EXPECT_EQ(read_failure(), "password entry requires an interactive console");
  EXPECT_TRUE(console.modes_set.empty());

  console = ScriptedConsole();
  console.mode = platform::kConsoleEchoInput;
  EXPECT_EQ(read_failure(), "password entry requires console line input");
  EXPECT_TRUE(console.modes_set.empty());

  console = ScriptedConsole();
  console.fail_set_mode = true;
  console.script_read(u"secret\r\n");
  EXPECT_EQ(read_failure(), "could not disable password echo");
  EXPECT_EQ(console.modes_set, std::vector<uint32_t>{kEchoOff});
  EXPECT_EQ(console.reads, 0u);
  EXPECT_TRUE(console.error_output.empty());
}

TEST_F(ConsolePasswordTest, EchoOffKeepsTheOtherModeBits) {
  console.script_read(u"secret\r\n");
  read();
  EXPECT_EQ(console.modes_set, (std::vector<uint32_t>{kEchoOff, ScriptedConsole::kInitialMode}));
}

TEST_F(ConsolePasswordTest, ConfirmationMustMatchExactly) {
  struct Case {
    std::u16string first;
    std::u16string second;
    bool match;
  };
  const Case cases[] = {
      {u"correct horse battery", u"correct horse battery", true},
      {u"correct horse battery", u"correct horse battery!", false},
      {u"correct horse battery", u"correct horse batter", false},
      {u"correct horse battery", u"correct horse batterz", false},
  };
  for (const Case& c : cases) {
    console = ScriptedConsole();
    console.script_read(c.first + u"\r\n");
    console.script_read(c.second + u"\r\n");
    if (c.match) {
      EXPECT_EQ(utf8(read_password(kPrompt, true, &console)), "correct horse battery");
    } else {
      // Neither entry may be left in memory it gives back.
      test::FreedMemoryWatch watch("correct horse batter");
      EXPECT_EQ(failure_of([&] { read_password(kPrompt, true, &console); }),
                "Korven passwords did not match");
      EXPECT_EQ(watch.hits(), 0);
    }
    EXPECT_EQ(console.error_output,
              std::u16string(kPrompt) + u"\n" + u"Confirm Korven password: " + u"\n");
    EXPECT_EQ(console.mode, ScriptedConsole::kInitialMode);
  }
}

TEST_F(ConsolePasswordTest, WithoutConfirmationReadsOnce) {
  console.script_read(u"secret\r\n");
  console.script_read(u"other\r\n");
  EXPECT_EQ(utf8(read_password(kPrompt, false, &console)), "secret");
  EXPECT_EQ(console.reads, 1u);
}

TEST(SecureStringsEqualTest, ComparesLengthAndEveryByte) {
  auto s = [](const char* text) { return SecureString(std::string(text)); };
  EXPECT_TRUE(secure_strings_equal(s(""), s("")));
  EXPECT_TRUE(secure_strings_equal(s("abc"), s("abc")));
  EXPECT_FALSE(secure_strings_equal(s("abc"), s("abcd")));
  EXPECT_FALSE(secure_strings_equal(s("abcd"), s("abc")));
  EXPECT_FALSE(secure_strings_equal(s("abc"), s("abd")));
  // A byte of zero past the shorter end still makes the lengths differ.
  EXPECT_FALSE(secure_strings_equal(s("abc"), SecureString(std::string("abc\0", 4))));
}

}  // namespace
}  // namespace korven
