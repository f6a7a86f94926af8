#ifndef KORVEN_CONFIG_JSON_CURSOR_H_
#define KORVEN_CONFIG_JSON_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace korven {

// Throws std::runtime_error "invalid Korven mount config at byte <offset>: <message>".
[[noreturn]] void throw_mount_config_error(size_t offset, const std::string& message);

// The mount config reader's position in the text. `offset` counts bytes from the first byte of
// the file, a byte-order mark included, and every syntax error reports it as it stands when the
// rule broke.
struct JsonCursor {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;

  bool at_end() const { return offset >= size; }

  // True when a byte remains and it is `byte`.
  bool next_is(uint8_t byte) const { return offset < size && data[offset] == byte; }

  // Passes over SP, TAB, LF and CR.
  void skip_whitespace();

  // Consumes `byte`, or fails with "unexpected JSON token" at the byte found (or at the end).
  void expect(uint8_t byte);

  // Reads the string at the cursor (which must stand on its opening quote) and returns its text
  // as UTF-16, escapes decoded. The cursor ends just after the closing quote. Raw text must be
  // well-formed UTF-8; control bytes must be escaped; \u escapes of surrogates must pair.
  std::u16string read_string();

  // Reads the four hexadecimal digits of a \u escape (the cursor stands just after the 'u') and
  // returns their value.
  uint16_t read_hex4();

  // Throws the syntax error `message` for the current offset.
  [[noreturn]] void fail(const char* message) const;

  // Moves to `at` and fails there.
  [[noreturn]] void fail_at(size_t at, const char* message);

 private:
  void read_escape(std::u16string& out);
  void read_utf8_sequence(std::u16string& out);
};

}  // namespace korven

#endif  // KORVEN_CONFIG_JSON_CURSOR_H_
