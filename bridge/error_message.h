#ifndef KORVEN_BRIDGE_ERROR_MESSAGE_H_
#define KORVEN_BRIDGE_ERROR_MESSAGE_H_

#include <string>
#include <string_view>

namespace korven {

// Returns an exception's message as UTF-16 for an error document: "Unknown error" when it is
// empty, "Error message is too long" at 2^31 bytes or more, the UTF-8 decoding when the bytes are
// valid UTF-8, else their decoding from the system's ANSI code page (platform::ansi_to_utf16), and
// "Unknown error" when that code page refuses them.
std::u16string error_message_to_utf16(std::string_view message);

}  // namespace korven

#endif  // KORVEN_BRIDGE_ERROR_MESSAGE_H_
