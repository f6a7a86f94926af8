// What both systems' process starts share: the checks of the command line and the environment
// block, and the Windows rules that split a command line into arguments.
#include "platform/child_process.h"

#include "platform/child_process_internal.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

bool is_blank(char16_t c) {
  return c == u' ' || c == u'\t';
}

}  // namespace

bool create_process(std::u16string_view application_name, std::u16string_view command_line,
                    bool inherit_handles, uint32_t creation_flags, const char16_t* environment,
                    const StartupInfo& startup, ProcessInformation& info) {
  if (command_line.size() > kMaxCommandLineUnits) return fail_with_error(kErrorFilenameExcedRange);
  if (command_line.empty()) return fail_with_error(kErrorInvalidParameter);
  // Without the flag Windows would read the block as bytes of the ANSI code page.
  if (environment != nullptr && (creation_flags & kCreateUnicodeEnvironment) == 0) {
    return fail_with_error(kErrorInvalidParameter);
  }
  return detail::start_process(application_name, command_line, inherit_handles, creation_flags,
                               environment, startup, info);
}

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  // The program name: no escapes, a leading quote runs to the next quote.
  std::u16string program;
  bool quoted = false;
  while (i < line.size()) {
    char16_t c = line[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(c)) {
      break;
    } else {
      program.push_back(c);
    }
    ++i;
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool in_quotes = false;
    while (i < line.size()) {
      char16_t c = line[i];
      if (c == u'\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          arg.append(n / 2, u'\\');
          if (n % 2 == 1) {
            arg.push_back(u'"');
            ++i;
          }
          // An even count leaves the quote to the code below.
        } else {
          arg.append(n, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (in_quotes && i + 1 < line.size() && line[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
          continue;
        }
        in_quotes = !in_quotes;
        ++i;
        continue;
      }
      if (!in_quotes && is_blank(c)) break;
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace korven::platform
