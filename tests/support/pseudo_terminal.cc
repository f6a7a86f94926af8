/*
 * Holds a pseudo-terminal pair, with the master as keyboard_ and the opened slave as terminal_. A
 * separate guard swaps standard input for another descriptor and puts it back. Both terminal ends
 * are opened with O_NOCTTY, so the test process does not take the terminal as its controlling one.
 */
#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace korven::test {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

StdinRedirect::StdinRedirect(int fd) {
  // The saved copy goes to descriptor 3 or above with close-on-exec. If saving fails, saved_ stays
  // negative and the destructor leaves standard input closed.
  saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    ::close(STDIN_FILENO);
  } else if (::dup2(fd, STDIN_FILENO) < 0) {
    fail("dup2");
  }
}

StdinRedirect::~StdinRedirect() {
  if (saved_ >= 0) {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  } else {
    ::close(STDIN_FILENO);
  }
}

PseudoTerminal::PseudoTerminal() {
  keyboard_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keyboard_ < 0) fail("posix_openpt");
  if (::grantpt(keyboard_) != 0 || ::unlockpt(keyboard_) != 0) fail("grantpt");
  const char* name = ::ptsname(keyboard_);
  if (name == nullptr) fail("ptsname");
  terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) fail("open pts");
}

PseudoTerminal::~PseudoTerminal() {
  close_fd(terminal_);
  close_fd(keyboard_);
}

void PseudoTerminal::type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(keyboard_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write to terminal");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string PseudoTerminal::take_output() {
  std::string out;
  int flags = ::fcntl(keyboard_, F_GETFL);
  ::fcntl(keyboard_, F_SETFL, flags | O_NONBLOCK);
  char chunk[256];
  for (;;) {
    ssize_t n = ::read(keyboard_, chunk, sizeof(chunk));
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::fcntl(keyboard_, F_SETFL, flags);
  return out;
}

unsigned PseudoTerminal::local_flags() const {
  termios t;
  if (::tcgetattr(terminal_, &t) != 0) fail("tcgetattr");
  return static_cast<unsigned>(t.c_lflag);
}

std::vector<unsigned char> PseudoTerminal::settings() const {
  termios t;
  std::memset(&t, 0, sizeof(t));
  if (::tcgetattr(terminal_, &t) != 0) fail("tcgetattr");
  const auto* p = reinterpret_cast<const unsigned char*>(&t);
  return std::vector<unsigned char>(p, p + sizeof(t));
}

void PseudoTerminal::hang_up() {
  // Only the keyboard side is closed; terminal_ stays open until destruction.
  close_fd(keyboard_);
}

}  // namespace korven::test
