#ifndef KORVEN_CONTROL_DRIVE_LETTER_H_
#define KORVEN_CONTROL_DRIVE_LETTER_H_

#include <string>

namespace korven {

// Returns the drive letter upper-cased (a to z become A to Z, nothing else changes). Throws
// std::invalid_argument "drive must be an A-Z letter" when the result is not A to Z.
char16_t upper_drive_letter(char16_t letter);

// Returns the name of the drive's mount event: "Local\Korven.Mount." and the upper-case letter.
// Throws as upper_drive_letter.
std::u16string mount_event_name(char16_t letter);

// Returns the drive's root path: the upper-case letter followed by ":\". Throws as
// upper_drive_letter.
std::u16string drive_root_path(char16_t letter);

}  // namespace korven

#endif  // KORVEN_CONTROL_DRIVE_LETTER_H_
