#ifndef KORVEN_CONTROL_CHILD_OUTPUT_H_
#define KORVEN_CONTROL_CHILD_OUTPUT_H_

#include <string>
#include <string_view>

namespace korven {

// Turns the bytes a child wrote into text: none give empty text; bytes that are valid UTF-8 as a
// whole are decoded as UTF-8, any others entirely in the ANSI code page (Windows-1252). When
// neither decoding works the text is `replacement`; that is a result, not an error. On this
// platform every byte has a Windows-1252 meaning, so `replacement` is never the answer.
std::u16string decode_child_output(std::string_view bytes, std::u16string_view replacement);

}  // namespace korven

#endif  // KORVEN_CONTROL_CHILD_OUTPUT_H_
