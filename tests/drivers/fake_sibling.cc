// Stands in for the programs the control layer starts beside the module: the command-line tool
// (korvenctl.exe), the mount program (korven-mount.exe) and Windows PowerShell running the
// partition script (powershell.exe). One program under three names: what it does comes from the
// environment variable of the name it was started as, KORVEN_FAKE_KORVENCTL,
// KORVEN_FAKE_KORVEN_MOUNT or KORVEN_FAKE_POWERSHELL, one action per line, run in order. With
// the variable unset it exits with 0 at once. The mount program ends with the test program that
// KORVEN_FAKE_TEST_PROGRAM names (its process id), else with its own parent.
//
// Actions (texts take the escapes \n \r \t \\ and \xHH):
//   out:<text>  err:<text>      write text to standard output / error
//   args                        write each argument after argv[0] and a newline to standard output
//   repeat:<count>:<hex byte>   write <count> copies of a byte to standard output
//   close                       close standard output and error
//   sleep:<ms>  hang            sleep; sleep for ever
//   exit:<code>  crash          exit with a code; die of an access violation
//   record:<host path>          write the process id, argv, the environment and the handles it
//                               holds beyond the standard ones to a file: lines "pid <n>",
//                               "arg <text>", "env <entry>", "handle <n>" (on Windows only the
//                               --password-handle one, when inherited: Wine gives every process
//                               inheritable pipes of its own)
//   copy:<host path> <host path>  copy a file over another
//   trylock:<host path>         write "busy" when the file cannot be locked for exclusive use,
//                               else "free", and a newline
//   relink:<x> [<host folder>]  take drive <x> (a letter) away, then, with a folder, make it
//                               show that folder: a drive that goes or is pointed elsewhere
//                               while the program runs
// Mount program only (its arguments as the mount launcher builds them):
//   password                    read one password handoff frame from --password-handle
//   passwordfile:<host path>    write the password received to a file
//   expect:<password>           exit with 5 unless that password was received
//   event                       create the drive's mount event
//   drive:<host folder>         make the drive present: link <host root>/dosdevices/<x>: to it
//                               (under Wine: <prefix>/dosdevices/<x>: of the prefix WINEPREFIX
//                               names)
//   serve                       wait until the event is set, then take the drive away and exit 0

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/password_handoff.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "tests/drivers/fake_sibling_host.h"

namespace {

using korven::fake::write_all;

std::vector<std::string> g_args;
std::string g_password;
bool g_have_password = false;
korven::platform::Handle g_event = korven::platform::kInvalidHandle;

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    if (c == 'n') {
      out.push_back('\n');
    } else if (c == 'r') {
      out.push_back('\r');
    } else if (c == 't') {
      out.push_back('\t');
    } else if (c == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(utf8.c_str()));
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The value after `flag` in the arguments, or empty.
std::string arg_after(const std::string& flag, size_t skip = 0) {
  for (size_t i = 1; i + 1 + skip < g_args.size(); ++i) {
    if (g_args[i] == flag) return g_args[i + 1 + skip];
  }
  return {};
}

// The drive letter of the mount program's arguments ("X:" after the pool name).
char drive_letter() {
  std::string drive = arg_after("--named-images-v6", 1);
  if (drive.size() != 2 || drive[1] != ':') std::_Exit(97);
  return drive[0];
}

void run(const std::string& action) {
  std::string name = action.substr(0, action.find(':'));
  std::string value = action.find(':') == std::string::npos ? "" : action.substr(name.size() + 1);
  if (name == "out") {
    write_all(1, unescape(value));
  } else if (name == "err") {
    write_all(2, unescape(value));
  } else if (name == "args") {
    for (size_t i = 1; i < g_args.size(); ++i) write_all(1, g_args[i] + "\n");
  } else if (name == "repeat") {
    size_t count = std::stoull(value.substr(0, value.find(':')));
    char byte = static_cast<char>(std::stoi(value.substr(value.find(':') + 1), nullptr, 16));
    std::string chunk(65536, byte);
    while (count > 0) {
      size_t n = count < chunk.size() ? count : chunk.size();
      write_all(1, chunk.substr(0, n));
      count -= n;
    }
  } else if (name == "close") {
    korven::fake::close_output();
  } else if (name == "sleep") {
    korven::fake::sleep_ms(static_cast<uint32_t>(std::stoul(value)));
  } else if (name == "hang") {
    korven::fake::hang();
  } else if (name == "exit") {
    std::_Exit(std::stoi(value));
  } else if (name == "crash") {
    korven::fake::crash();
  } else if (name == "copy") {
    std::ifstream in(fs_path(value.substr(0, value.find(' '))), std::ios::binary);
    std::ofstream(fs_path(value.substr(value.find(' ') + 1)), std::ios::binary | std::ios::trunc)
        << in.rdbuf();
  } else if (name == "relink") {
    if (value.empty()) std::_Exit(93);
    const char letter = static_cast<char>(value[0] & ~0x20);  // upper case, as drive_letter()
    korven::fake::unlink_drive(letter);
    const size_t space = value.find(' ');
    if (space != std::string::npos && !korven::fake::link_drive(letter, value.substr(space + 1))) {
      std::_Exit(93);
    }
  } else if (name == "trylock") {
    write_all(1, korven::fake::file_is_busy(value) ? "busy\n" : "free\n");
  } else if (name == "record") {
    korven::fake::record(value, g_args);
  } else if (name == "password") {
    std::string handle = arg_after("--password-handle");
    if (handle.empty()) std::_Exit(96);
    korven::SecureString password = korven::receive_password_handoff(std::stoll(handle));
    korven::ByteSpan bytes = password.bytes();
    g_password.assign(reinterpret_cast<const char*>(bytes.data), bytes.size);
    g_have_password = true;
  } else if (name == "passwordfile") {
    std::ofstream(fs_path(value), std::ios::binary | std::ios::trunc) << g_password;
  } else if (name == "expect") {
    if (!g_have_password || g_password != value) std::_Exit(5);
  } else if (name == "event") {
    std::u16string event_name = u"Local\\Korven.Mount.";
    event_name.push_back(static_cast<char16_t>(drive_letter()));
    g_event = korven::platform::create_event(event_name);
    if (g_event == korven::platform::kInvalidHandle) std::_Exit(95);
  } else if (name == "drive") {
    if (!korven::fake::link_drive(drive_letter(), value)) std::_Exit(94);
  } else if (name == "serve") {
    korven::platform::wait_for_event(g_event, korven::platform::kInfinite);
    korven::fake::unlink_drive(drive_letter());
    std::_Exit(0);
  } else {
    std::fprintf(stderr, "fake sibling: unknown action %s\n", action.c_str());
    std::_Exit(98);
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_args = korven::fake::arguments(argc, argv);
  std::string program = base_name(g_args.empty() ? "" : g_args[0]);
  korven::fake::end_with_test_program(program == "korven-mount.exe");
  const char* variable = nullptr;
  if (program == "korvenctl.exe") variable = "KORVEN_FAKE_KORVENCTL";
  if (program == "korven-mount.exe") variable = "KORVEN_FAKE_KORVEN_MOUNT";
  if (program == "powershell.exe") variable = "KORVEN_FAKE_POWERSHELL";
  const char* script = variable != nullptr ? std::getenv(variable) : nullptr;
  if (script == nullptr || *script == '\0') return 0;
  std::string actions(script);
  size_t start = 0;
  while (start <= actions.size()) {
    size_t end = actions.find('\n', start);
    if (end == std::string::npos) end = actions.size();
    if (end > start) run(actions.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
