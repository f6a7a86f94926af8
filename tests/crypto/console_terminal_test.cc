#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "crypto/console_password.h"
#include "tests/support/host_pipe.h"
#include "tests/support/pseudo_terminal.h"

// Password entry on a real terminal: the console of standard input, put on a pseudo-terminal.

namespace korven {
namespace {

constexpr char16_t kPrompt[] = u"Korven password: ";

std::string utf8(const SecureString& s) {
  return std::string(reinterpret_cast<const char*>(s.bytes().data), s.size());
}

class ConsoleTerminalTest : public ::testing::Test {
 protected:
  ConsoleTerminalTest() : stdin_(terminal_.terminal()), settings_before_(terminal_.settings()) {}

  std::string read_failure() {
    try {
      read_console_password(kPrompt);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  test::PseudoTerminal terminal_;
  test::StdinRedirect stdin_;
  std::vector<unsigned char> settings_before_;
};

TEST_F(ConsoleTerminalTest, TypedPasswordIsNotShownAndTheTerminalIsRestored) {
  std::string password;
  std::thread entry([&] { password = utf8(read_console_password(kPrompt)); });
  // Type only once echo is off, as a user who waits for the prompt would.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((terminal_.local_flags() & ECHO) != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  terminal_.type("hunter2 \xc3\xa9\n");
  entry.join();
  EXPECT_EQ(password, "hunter2 \xc3\xa9");
  EXPECT_EQ(terminal_.take_output().find("hunter2"), std::string::npos);
  EXPECT_EQ(terminal_.settings(), settings_before_);
}

TEST_F(ConsoleTerminalTest, OverlongLineIsConsumedSoTheNextEntryStartsFresh) {
  terminal_.type(std::string(1100, 'x') + "\nnext\n");
  EXPECT_EQ(read_failure(), "password length must be 1 to 1024 characters");
  EXPECT_EQ(utf8(read_console_password(kPrompt)), "next");
  EXPECT_EQ(terminal_.settings(), settings_before_);
}

TEST_F(ConsoleTerminalTest, LineLimitsCountUnits) {
  terminal_.type(std::string(1024, 'x') + "\n" + std::string(1025, 'x') + "\n\n");
  EXPECT_EQ(read_console_password(kPrompt).size(), 1024u);
  EXPECT_EQ(read_failure(), "password length must be 1 to 1024 characters");
  EXPECT_EQ(read_failure(), "password length must be 1 to 1024 characters");
}

TEST_F(ConsoleTerminalTest, EndOfInputCancelsAndInvalidInputIsRefused) {
  terminal_.type("\x04");
  EXPECT_EQ(read_failure(), "password entry was cancelled");
  terminal_.type("caf\xe9\n");
  EXPECT_EQ(read_failure(), "password contains invalid Unicode or is too long");
  EXPECT_EQ(terminal_.settings(), settings_before_);
}

TEST(ConsoleWithoutTerminalTest, InputThatIsNoTerminalIsRefused) {
  test::HostPipe pipe;
  pipe.put("secret\n");
  test::StdinRedirect redirect(pipe.read_end());
  try {
    read_password(kPrompt, true);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "password entry requires an interactive console");
  }
}

}  // namespace
}  // namespace korven
