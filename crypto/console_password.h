#ifndef KORVEN_CRYPTO_CONSOLE_PASSWORD_H_
#define KORVEN_CRYPTO_CONSOLE_PASSWORD_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/secure_string.h"
#include "platform/console.h"

namespace korven {

// Units of one console read; a password line is 1 to 1024 of them before its line end.
inline constexpr size_t kConsoleReadUnits = 1026;
inline constexpr size_t kMaxPasswordUnits = 1024;
// Further reads spent on consuming an overlong line before the rest is discarded.
inline constexpr size_t kOverlongLineReads = 64;
// The largest password in UTF-8 bytes.
inline constexpr size_t kMaxPasswordBytes = 4096;

// Holds a console whose input mode was changed, and the mode it had; sets that mode back when it
// goes, on every way out.
class ConsoleModeGuard {
 public:
  ConsoleModeGuard(platform::Console& console, uint32_t saved_mode)
      : console_(console), saved_mode_(saved_mode) {}
  ~ConsoleModeGuard() { console_.set_mode(saved_mode_); }
  ConsoleModeGuard(const ConsoleModeGuard&) = delete;
  ConsoleModeGuard& operator=(const ConsoleModeGuard&) = delete;

 private:
  platform::Console& console_;
  uint32_t saved_mode_;
};

// Reads one password line from `console` with echo off, after writing `prompt` to the console's
// error stream, and returns it as UTF-8 without its line end. A null console means there is none.
// The console's input mode is restored and the read buffer wiped on every way out.
// Throws std::runtime_error:
//   "password entry requires an interactive console" (no console, or its mode cannot be read),
//   "password entry requires console line input", "could not disable password echo",
//   "password entry was cancelled" (a failed or empty read),
//   "password length must be 1 to 1024 characters" (a longer line is first read to its end),
//   "password contains invalid Unicode or is too long", "password conversion failed".
SecureString read_console_password(std::u16string_view prompt, platform::Console* console);

// As above, on the console of this process's standard input.
SecureString read_console_password(std::u16string_view prompt);

// One password from `console`; when `confirm` is set it is typed a second time after the prompt
// "Confirm Korven password: " and both must be equal, else std::runtime_error
// "Korven passwords did not match" (both entries wiped). Throws as read_console_password.
SecureString read_password(std::u16string_view prompt, bool confirm, platform::Console* console);

// As above, on the console of this process's standard input.
SecureString read_password(std::u16string_view prompt, bool confirm);

// True when `a` and `b` hold the same bytes. Takes the same time for any two strings of the same
// larger length: unequal lengths and differing bytes do not end the comparison early.
bool secure_strings_equal(const SecureString& a, const SecureString& b);

}  // namespace korven

#endif  // KORVEN_CRYPTO_CONSOLE_PASSWORD_H_
