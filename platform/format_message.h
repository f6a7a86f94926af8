#ifndef KORVEN_PLATFORM_FORMAT_MESSAGE_H_
#define KORVEN_PLATFORM_FORMAT_MESSAGE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace korven::platform {

// FormatMessageW from the system for a Windows error number: the system's text, ending with
// CR LF as Windows ends its texts; nullopt for a number the system has no text for. Windows: the
// system's own message table, inserts left as written ("%1"). Linux stand-in: the table of
// win_error_text, so only the numbers this platform reports have a text.
std::optional<std::u16string> format_system_message(uint32_t code);

// The text of a Windows error number for a message: format_system_message without its trailing
// spaces, CR and LF, or "Windows error " and the number in unsigned decimal when there is none.
// On Windows every error text of the module comes from here, win_error_text included.
std::u16string system_error_text(uint32_t code);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_FORMAT_MESSAGE_H_
