/*
 * Checks and copies the raw UTF-16 text, member-list and drive arguments that the exported
 * functions receive, turning each bad value into std::invalid_argument with the argument's display
 * name in front. read_member_path_list builds on read_wide_argument, so a list fails on its first
 * bad path.
 */
#include "bridge/arguments.h"

#include <stdexcept>

namespace korven {

std::u16string read_wide_argument(const char16_t* text, std::string_view name, bool required) {
  if (text == nullptr) {
    if (!required) return {};
    throw std::invalid_argument(std::string(name) + " is missing");
  }
  // Never read past the terminator nor past the longest accepted text and its NUL.
  size_t length = 0;
  while (length <= kMaxWideArgumentUnits && text[length] != u'\0') ++length;
  // The scan above stops after kMaxWideArgumentUnits + 1 units, so a length above the limit means
  // no NUL was found among the first 32,767.
  if (length > kMaxWideArgumentUnits) {
    throw std::invalid_argument(std::string(name) + " is too long");
  }
  if (length == 0 && required) throw std::invalid_argument(std::string(name) + " is empty");
  return std::u16string(text, length);
}

std::vector<std::u16string> read_member_path_list(const char16_t* const* paths, uint32_t count) {
  if (paths == nullptr || count == 0 || count > kMaxMemberPaths) {
    throw std::invalid_argument("member list needs 1 to 16 paths");
  }
  std::vector<std::u16string> list;
  list.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    list.push_back(read_wide_argument(paths[i], "member path", true));
  return list;
}

char16_t read_drive_argument(uint32_t drive) {
  // Only the low 16 bits count: 0x10061 reads as 'a' and becomes 'A'.
  char16_t letter = static_cast<char16_t>(drive & 0xFFFF);
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z') throw std::invalid_argument("drive must be an A-Z letter");
  return letter;
}

}  // namespace korven
