/*
 * Maps a drive letter to its upper-case form, its mount event name and its root path, refusing
 * anything outside A to Z.
 */
#include "control/drive_letter.h"

#include <stdexcept>

namespace korven {

char16_t upper_drive_letter(char16_t letter) {
  // 'e' (101) minus 32 gives 'E' (69).
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - 32);
  if (letter < u'A' || letter > u'Z') throw std::invalid_argument("drive must be an A-Z letter");
  return letter;
}

std::u16string mount_event_name(char16_t letter) {
  return u"Local\\Korven.Mount." + std::u16string(1, upper_drive_letter(letter));
}

std::u16string drive_root_path(char16_t letter) {
  return std::u16string(1, upper_drive_letter(letter)) + u":\\";
}

}  // namespace korven
