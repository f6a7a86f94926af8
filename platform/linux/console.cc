#include "platform/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/utf.h"
#include "common/wipe.h"
#include "platform/process.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// Stands in for an invalid input byte: an unpaired low surrogate, which no strict conversion
// accepts, so bad input is refused later instead of being replaced by something else.
char16_t invalid_byte_unit(unsigned char b) {
  return static_cast<char16_t>(0xDC00 | b);
}

// The terminal on a descriptor: line input is canonical mode, echo is the echo flag. Typed bytes
// are taken as UTF-8 and handed out as UTF-16 units. Whatever was read from the terminal but not
// yet handed out (at most one character) is password material and is wiped whenever it goes.
class TerminalConsole final : public Console {
 public:
  explicit TerminalConsole(int fd) : fd_(fd) {}
  ~TerminalConsole() override { drop_held_input(); }

  bool get_mode(uint32_t& mode) override {
    termios t;
    if (::tcgetattr(fd_, &t) != 0) {
      // Not a terminal: the console's answer for a handle that is no console.
      set_last_error(kErrorInvalidHandle);
      return false;
    }
    mode = 0;
    if (t.c_lflag & ICANON) mode |= kConsoleLineInput;
    if (t.c_lflag & ECHO) mode |= kConsoleEchoInput;
    return true;
  }

  bool set_mode(uint32_t mode) override {
    termios t;
    if (::tcgetattr(fd_, &t) != 0) {
      set_last_error(kErrorInvalidHandle);
      return false;
    }
    t.c_lflag = (mode & kConsoleLineInput) ? (t.c_lflag | ICANON) : (t.c_lflag & ~tcflag_t{ICANON});
    t.c_lflag = (mode & kConsoleEchoInput) ? (t.c_lflag | ECHO) : (t.c_lflag & ~tcflag_t{ECHO});
    // Applied at once: input typed ahead stays for the read that follows.
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
      set_last_error_from_errno(errno);
      return false;
    }
    return true;
  }

  bool read(char16_t* buffer, size_t capacity, size_t& units_read) override {
    units_read = 0;
    while (units_read < capacity) {
      if (held_count_ == 0) {
        int r = decode_next();
        if (r < 0) {
          // Units already handed over are kept; the failure shows on the next read.
          if (units_read == 0) return false;
          break;
        }
        if (r == 0) break;
      }
      char16_t unit = held_[held_next_];
      held_[held_next_] = 0;
      ++held_next_;
      --held_count_;
      if (held_count_ == 0) held_next_ = 0;
      buffer[units_read++] = unit;
      if (unit == u'\n') break;
    }
    return true;
  }

  bool flush_input() override {
    drop_held_input();
    if (::tcflush(fd_, TCIFLUSH) != 0) {
      set_last_error_from_errno(errno);
      return false;
    }
    return true;
  }

  void write_error(std::u16string_view text) override {
    write_stderr(utf16_to_utf8_for_message(text));
  }

 private:
  // Reads one byte: 1 when read, 0 at the end of input, -1 on failure.
  int read_byte(unsigned char& b) {
    if (has_pushback_) {
      b = pushback_;
      pushback_ = 0;
      has_pushback_ = false;
      return 1;
    }
    for (;;) {
      ssize_t n = ::read(fd_, &b, 1);
      if (n == 1) return 1;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      set_last_error_from_errno(errno);
      return -1;
    }
  }

  void hold(char16_t unit) { held_[held_count_++] = unit; }

  // Decodes the next character into the held units: 1 when done, 0 at the end of input, -1 on
  // failure. A broken or disallowed sequence becomes one unpaired surrogate; a byte that broke a
  // sequence is kept for the next character.
  int decode_next() {
    unsigned char bytes[4] = {};
    int r = read_byte(bytes[0]);
    if (r <= 0) return r;
    const size_t length = utf8_sequence_length(bytes[0]);
    bool whole = length != 0;
    for (size_t k = 1; whole && k < length; ++k) {
      r = read_byte(bytes[k]);
      if (r > 0 && !is_utf8_continuation(bytes[k])) {
        pushback_ = bytes[k];
        has_pushback_ = true;
      }
      // Cut short: the end or failure, if any, shows on the next read.
      whole = r > 0 && is_utf8_continuation(bytes[k]);
    }
    Utf8Step step{};
    if (whole) step = decode_utf8_step({reinterpret_cast<const char*>(bytes), length}, 0);
    if (whole && step.status == Utf8Status::ok) {
      char16_t units[2];
      const size_t count = encode_utf16(step.scalar, units);
      for (size_t k = 0; k < count; ++k) hold(units[k]);
      secure_wipe(units, sizeof(units));
    } else {
      hold(invalid_byte_unit(bytes[0]));
    }
    secure_wipe(bytes, sizeof(bytes));
    secure_wipe(&step, sizeof(step));
    return 1;
  }

  void drop_held_input() {
    secure_wipe(held_, sizeof(held_));
    secure_wipe(&pushback_, sizeof(pushback_));
    held_count_ = 0;
    held_next_ = 0;
    has_pushback_ = false;
  }

  int fd_;
  char16_t held_[2] = {};
  size_t held_count_ = 0;
  size_t held_next_ = 0;
  unsigned char pushback_ = 0;
  bool has_pushback_ = false;
};

}  // namespace

std::unique_ptr<Console> standard_input_console() {
  if (::fcntl(STDIN_FILENO, F_GETFD) < 0) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  return std::make_unique<TerminalConsole>(STDIN_FILENO);
}

}  // namespace korven::platform
