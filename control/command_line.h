#ifndef KORVEN_CONTROL_COMMAND_LINE_H_
#define KORVEN_CONTROL_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace korven {

// Returns `argument` quoted for a Windows command line: always between two double quotes (an
// empty argument is ""), every double quote escaped with one backslash, and the backslashes
// that precede a double quote (inside or the closing one) doubled; other backslashes stay
// single.
std::u16string quote_command_line_argument(std::u16string_view argument);

// Returns the quoted `program`, then for each argument in order one space and the quoted
// argument. Throws std::runtime_error "Korven command line exceeds Windows' 32767-character
// limit; shorten member paths" when the result is longer than 32,766 units.
std::u16string build_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments);

// As build_command_line, with `too_long_message` as the message of the length failure.
std::u16string build_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments,
                                  const char* too_long_message);

}  // namespace korven

#endif  // KORVEN_CONTROL_COMMAND_LINE_H_
