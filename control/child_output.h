#ifndef KORVEN_CONTROL_CHILD_OUTPUT_H_
#define KORVEN_CONTROL_CHILD_OUTPUT_H_

#include <string>
#include <string_view>

namespace korven {

// Turns the bytes a child wrote into text: none give empty text; bytes that are valid UTF-8 as a
// whole are decoded as UTF-8, any others entirely in the system's ANSI code page
// (platform::ansi_to_utf16: the system's code page on Windows, Windows-1252 on the Linux
// stand-in). When neither decoding works the text is `replacement`; that is a result, not an
// error. The stand-in's code page gives every byte a meaning, so there `replacement` is never the
// answer.
std::u16string decode_child_output(std::string_view bytes, std::u16string_view replacement);

}  // namespace korven

#endif  // KORVEN_CONTROL_CHILD_OUTPUT_H_
