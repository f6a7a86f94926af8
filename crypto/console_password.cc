#include "crypto/console_password.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/utf.h"
#include "common/wipe.h"

namespace korven {
namespace {

constexpr char16_t kConfirmPrompt[] = u"Confirm Korven password: ";

using ConsoleBuffer = std::array<char16_t, kConsoleReadUnits>;

void wipe_console_buffer(ConsoleBuffer& buffer) {
  secure_wipe(buffer.data(), sizeof(buffer));
}

// Wipes the console buffer when it goes, on every way out.
class ConsoleBufferWipe {
 public:
  explicit ConsoleBufferWipe(ConsoleBuffer& buffer) : buffer_(buffer) {}
  ~ConsoleBufferWipe() { wipe_console_buffer(buffer_); }
  ConsoleBufferWipe(const ConsoleBufferWipe&) = delete;
  ConsoleBufferWipe& operator=(const ConsoleBufferWipe&) = delete;

 private:
  ConsoleBuffer& buffer_;
};

bool is_line_end(char16_t unit) {
  return unit == u'\r' || unit == u'\n';
}

// Whether a read of `units` (at least one) took its line to the end. A read that filled the whole
// buffer and stopped on a CR has not taken the LF after it: that line was longer than the buffer.
bool read_ended_line(const ConsoleBuffer& buffer, size_t units) {
  const char16_t last = buffer[units - 1];
  return last == u'\n' || (last == u'\r' && units < buffer.size());
}

[[noreturn]] void fail_length() {
  throw std::runtime_error("password length must be 1 to 1024 characters");
}

// A line that did not fit into one read: reads on to its end, so the next console read starts on
// a fresh line. Input still pending after the last allowed read, or after a read that failed or
// gave nothing, is discarded.
void consume_rest_of_line(platform::Console& console, ConsoleBuffer& buffer) {
  for (size_t i = 0; i < kOverlongLineReads; ++i) {
    wipe_console_buffer(buffer);
    size_t units = 0;
    if (!console.read(buffer.data(), buffer.size(), units) || units == 0) break;
    if (read_ended_line(buffer, units)) return;
  }
  console.flush_input();
}

// The strict UTF-8 form of `units` in a string of exactly its size.
std::string password_to_utf8(std::u16string_view units) {
  std::optional<size_t> size = utf8_length(units);
  if (!size || *size == 0 || *size > kMaxPasswordBytes) {
    throw std::runtime_error("password contains invalid Unicode or is too long");
  }
  std::string bytes(*size, '\0');
  std::optional<size_t> written = encode_utf8_into(units, bytes.data(), bytes.size());
  if (written != size) {
    secure_wipe(bytes);
    throw std::runtime_error("password conversion failed");
  }
  return bytes;
}

}  // namespace

SecureString read_console_password(std::u16string_view prompt, platform::Console* console) {
  uint32_t mode = 0;
  if (console == nullptr || !console->get_mode(mode)) {
    throw std::runtime_error("password entry requires an interactive console");
  }
  if ((mode & platform::kConsoleLineInput) == 0) {
    throw std::runtime_error("password entry requires console line input");
  }
  if (!console->set_mode(mode & ~platform::kConsoleEchoInput)) {
    throw std::runtime_error("could not disable password echo");
  }
  // Declared before the buffer's wipe, so on every way out the buffer is wiped first and the
  // mode restored after.
  ConsoleModeGuard mode_guard(*console, mode);

  console->write_error(prompt);

  ConsoleBuffer buffer{};
  ConsoleBufferWipe buffer_wipe(buffer);
  size_t units = 0;
  bool read_ok = console->read(buffer.data(), buffer.size(), units);
  // The line the user ended with Enter was not echoed: end it on the screen, whatever the read
  // gave.
  console->write_error(u"\n");
  if (!read_ok || units == 0) throw std::runtime_error("password entry was cancelled");

  if (!read_ended_line(buffer, units)) {
    consume_rest_of_line(*console, buffer);
    fail_length();
  }
  while (units > 0 && is_line_end(buffer[units - 1])) --units;
  if (units == 0 || units > kMaxPasswordUnits) fail_length();

  std::string bytes = password_to_utf8(std::u16string_view(buffer.data(), units));
  return SecureString(std::move(bytes));
}

SecureString read_console_password(std::u16string_view prompt) {
  std::unique_ptr<platform::Console> console = platform::standard_input_console();
  return read_console_password(prompt, console.get());
}

bool secure_strings_equal(const SecureString& a, const SecureString& b) {
  const ByteSpan x = a.bytes();
  const ByteSpan y = b.bytes();
  volatile size_t difference = x.size ^ y.size;
  const size_t longer = x.size > y.size ? x.size : y.size;
  for (size_t i = 0; i < longer; ++i) {
    const uint8_t p = i < x.size ? x.data[i] : 0;
    const uint8_t q = i < y.size ? y.data[i] : 0;
    difference = difference | static_cast<size_t>(p ^ q);
  }
  return difference == 0;
}

SecureString read_password(std::u16string_view prompt, bool confirm, platform::Console* console) {
  SecureString password = read_console_password(prompt, console);
  if (!confirm) return password;
  SecureString again = read_console_password(kConfirmPrompt, console);
  if (!secure_strings_equal(password, again)) {
    password.clear();
    again.clear();
    throw std::runtime_error("Korven passwords did not match");
  }
  again.clear();
  return password;
}

SecureString read_password(std::u16string_view prompt, bool confirm) {
  std::unique_ptr<platform::Console> console = platform::standard_input_console();
  return read_password(prompt, confirm, console.get());
}

}  // namespace korven
