#ifndef KORVEN_PLATFORM_CODE_PAGE_H_
#define KORVEN_PLATFORM_CODE_PAGE_H_

#include <optional>
#include <string>
#include <string_view>

namespace korven::platform {

// Bytes in the system's ANSI code page as UTF-16 (MultiByteToWideChar with CP_ACP and no flags,
// a sizing pass and a converting pass). No bytes give empty text. Nullopt when the system refuses
// the bytes, when there are 2^31 or more of them, or when the two passes disagree on the length.
// The builds differ here by design. Windows: the code page the system is set to (1251 on a
// Cyrillic system, 932 on a Japanese one, ...), whose lead bytes can make one character of two.
// Linux stand-in: its ANSI code page is always Windows-1252, which gives every byte one unit, so
// it never answers nullopt.
std::optional<std::u16string> ansi_to_utf16(std::string_view bytes);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_CODE_PAGE_H_
