// A child program for the Win32 platform tests. Its command line says what to do:
//   out <text> <code>   write <text> to standard output, then exit with <code>
//   env <name>          write the value of the environment variable <name> to standard output
//   hang                wait until terminated
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/utf.h"
#include "platform/child_process.h"

namespace {

void write_out(const std::string& text) {
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &put,
            nullptr);
}

}  // namespace

int main() {
  const std::wstring_view wide_line(GetCommandLineW());
  const std::u16string line(wide_line.begin(), wide_line.end());
  const std::vector<std::u16string> args = korven::platform::split_command_line(line);
  if (args.size() == 4 && args[1] == u"out") {
    write_out(korven::utf16_to_utf8(args[2]));
    return std::stoi(korven::utf16_to_utf8(args[3]));
  }
  if (args.size() == 3 && args[1] == u"env") {
    const std::wstring name(args[2].begin(), args[2].end());
    wchar_t value[256] = {};
    const DWORD n = GetEnvironmentVariableW(name.c_str(), value, 256);
    write_out(korven::utf16_to_utf8(std::u16string(value, value + n)));
    return 0;
  }
  if (args.size() == 2 && args[1] == u"hang") {
    Sleep(INFINITE);
  }
  return 100;
}
