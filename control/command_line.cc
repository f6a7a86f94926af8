/*
 * Quotes each argument in the form the usual Windows argument parsing reads back as the same text,
 * and joins the quoted program and arguments with single spaces. build_command_line quotes through
 * quote_command_line_argument and refuses a line over the platform's length limit; the
 * two-argument form only supplies the default message.
 */
#include "control/command_line.h"

#include <stdexcept>

#include "platform/child_process.h"

namespace korven {

std::u16string quote_command_line_argument(std::u16string_view argument) {
  std::u16string out = u"\"";
  size_t backslashes = 0;  // counted, not yet written
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
    } else if (c == u'"') {
      // Backslashes before a quote are doubled and the quote is escaped. For a\"b, the one pending
      // backslash becomes two and \" follows, giving a\\\"b.
      out.append(backslashes * 2, u'\\');
      out += u"\\\"";
      backslashes = 0;
    } else {
      out.append(backslashes, u'\\');
      out.push_back(c);
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

std::u16string build_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments,
                                  const char* too_long_message) {
  std::u16string line = quote_command_line_argument(program);
  for (const std::u16string& argument : arguments) {
    line.push_back(u' ');
    line += quote_command_line_argument(argument);
  }
  if (line.size() > platform::kMaxCommandLineUnits) throw std::runtime_error(too_long_message);
  return line;
}

std::u16string build_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments) {
  return build_command_line(
      program, arguments,
      "Korven command line exceeds Windows' 32767-character limit; shorten member paths");
}

}  // namespace korven
