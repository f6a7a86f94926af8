#ifndef KORVEN_PLATFORM_FORMAT_MESSAGE_H_
#define KORVEN_PLATFORM_FORMAT_MESSAGE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace korven::platform {

// FormatMessageW from the system for a Windows error number: the system's text, ending with
// CR LF as Windows ends its texts; nullopt for a number the system has no text for.
std::optional<std::u16string> format_system_message(uint32_t code);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_FORMAT_MESSAGE_H_
