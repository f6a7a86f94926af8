#ifndef KORVEN_WINDOWS_WINDOWS_ERROR_H_
#define KORVEN_WINDOWS_WINDOWS_ERROR_H_

#include <cstdint>
#include <string>

namespace korven {

// Reads the thread's last Windows error first, then throws Error io whose text is `message`,
// " (Windows error ", the code in unsigned decimal and ")".
[[noreturn]] void throw_windows_error(const std::string& message);

// The system's text for a Windows error number without its trailing spaces, CR and LF; for a
// number without a text, "Windows error " and the number in unsigned decimal.
std::u16string windows_error_text(uint32_t code);

}  // namespace korven

#endif  // KORVEN_WINDOWS_WINDOWS_ERROR_H_
