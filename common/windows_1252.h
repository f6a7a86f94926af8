#ifndef KORVEN_COMMON_WINDOWS_1252_H_
#define KORVEN_COMMON_WINDOWS_1252_H_

#include <string>
#include <string_view>

namespace korven {

// Decodes bytes of the system's ANSI code page, which is Windows-1252, to UTF-16. Every byte has
// a character: 0x00-0x7F and 0xA0-0xFF are U+0000-U+007F and U+00A0-U+00FF, 0x80-0x9F the
// code page's punctuation and letters (0x80 is U+20AC), and the five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) the C1 controls of the same value, as the system's
// own conversion maps them. So the decoding never fails and always yields one unit per byte.
std::u16string windows_1252_to_utf16(std::string_view bytes);

}  // namespace korven

#endif  // KORVEN_COMMON_WINDOWS_1252_H_
