#ifndef KORVEN_PLATFORM_CONSOLE_H_
#define KORVEN_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace korven::platform {

// Console input mode bits, with the values the console gives them.
inline constexpr uint32_t kConsoleLineInput = 0x0002;  // input arrives a whole line at a time
inline constexpr uint32_t kConsoleEchoInput = 0x0004;  // typed characters are shown

// The interactive console behind this process's standard input, reduced to what password entry
// asks of it: its input mode, reading typed lines as UTF-16 units, dropping typed-ahead input,
// and the standard error stream beside it for prompts. An interface, so that entry can also run
// against a scripted console. Every call that fails returns false with the last Windows error
// set; nothing here throws.
class Console {
 public:
  virtual ~Console() = default;

  // Reads the input mode. Fails when the input is not an interactive console.
  virtual bool get_mode(uint32_t& mode) = 0;

  // Sets the input mode. Only the line-input and echo bits are kept by a console; the others are
  // ignored, and the rest of the console's own settings are left as they are.
  virtual bool set_mode(uint32_t mode) = 0;

  // Reads typed input into `buffer` as UTF-16 units, at most `capacity` units, waiting for input.
  // A read ends after the line feed that ends a line, when the buffer is full (the rest of the
  // line is left for the next read) or when the input ends. Input that is not valid text
  // arrives as unpaired surrogate units, so it can be refused but never silently changed.
  // Sets `units_read` (0 when the input has ended). Returns false when the read failed.
  virtual bool read(char16_t* buffer, size_t capacity, size_t& units_read) = 0;

  // Discards input that was typed but not yet read.
  virtual bool flush_input() = 0;

  // Writes `text` to the standard error stream and flushes it. Failures are ignored.
  virtual void write_error(std::u16string_view text) = 0;
};

// The console on this process's standard input, read at the time of the call; null when standard
// input is not open (ERROR_INVALID_HANDLE). Standard input that is open but is not an interactive
// terminal still gives a console, whose get_mode fails.
std::unique_ptr<Console> standard_input_console();

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_CONSOLE_H_
