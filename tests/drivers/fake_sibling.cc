// Stands in for the programs the control layer starts beside the module: the command-line tool
// (korvenctl.exe), the mount program (korven-mount.exe) and Windows PowerShell running the
// partition script (powershell.exe). One program under three names: what it does comes from the
// environment variable of the name it was started as, KORVEN_FAKE_KORVENCTL,
// KORVEN_FAKE_KORVEN_MOUNT or KORVEN_FAKE_POWERSHELL, one action per line, run in order. With
// the variable unset it exits with 0 at once.
//
// Actions (texts take the escapes \n \r \t \\ and \xHH):
//   out:<text>  err:<text>      write text to standard output / error
//   args                        write each argument after argv[0] and a newline to standard output
//   repeat:<count>:<hex byte>   write <count> copies of a byte to standard output
//   close                       close standard output and error
//   sleep:<ms>  hang            sleep; sleep for ever
//   exit:<code>  crash          exit with a code; die of an access violation
//   record:<host path>          write the process id, argv, the environment and the open handles
//                               (3 and up) to a file: lines "pid <n>", "arg <text>", "env <entry>",
//                               "handle <n>"
//   copy:<host path> <host path>  copy a file over another
//   trylock:<host path>         write "busy" when the file cannot be locked for exclusive use,
//                               else "free", and a newline
// Mount program only (its arguments as the mount launcher builds them):
//   password                    read one password handoff frame from --password-handle
//   passwordfile:<host path>    write the password received to a file
//   expect:<password>           exit with 5 unless that password was received
//   event                       create the drive's mount event
//   drive:<host folder>         make the drive present: link <host root>/dosdevices/<x>: to it
//   serve                       wait until the event is set, then take the drive away and exit 0

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/utf.h"
#include "crypto/password_handoff.h"
#include "platform/clock.h"
#include "platform/host_root.h"
#include "platform/named_event.h"

extern char** environ;

namespace {

std::vector<std::string> g_args;
std::string g_password;
bool g_have_password = false;
korven::platform::Handle g_event = korven::platform::kInvalidHandle;
int g_watch = -1;  // the fake's own watch on the test program, never a handle it was given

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

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(99);
    done += static_cast<size_t>(n);
  }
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

std::string drive_link() {
  char lower = static_cast<char>(drive_letter() - 'A' + 'a');
  return korven::platform::host_root() + "/dosdevices/" + lower + ":";
}

void record(const std::string& path) {
  // The handles first, before the record file adds one of its own.
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  int own = dir != nullptr ? ::dirfd(dir) : -1;
  while (dir != nullptr) {
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd >= 3 && fd != own && fd != g_watch) fds.push_back(fd);
  }
  if (dir != nullptr) ::closedir(dir);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "pid " << ::getpid() << "\n";
  for (const std::string& a : g_args) out << "arg " << a << "\n";
  for (char** e = environ; *e != nullptr; ++e) out << "env " << *e << "\n";
  for (int fd : fds) out << "handle " << fd << "\n";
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
    ::close(1);
    ::close(2);
  } else if (name == "sleep") {
    ::usleep(static_cast<useconds_t>(std::stoul(value) * 1000));
  } else if (name == "hang") {
    while (true) ::pause();
  } else if (name == "exit") {
    std::_Exit(std::stoi(value));
  } else if (name == "crash") {
    ::signal(SIGSEGV, SIG_DFL);  // past any handler a sanitizer installed
    ::raise(SIGSEGV);
  } else if (name == "copy") {
    std::ifstream in(value.substr(0, value.find(' ')), std::ios::binary);
    std::ofstream(value.substr(value.find(' ') + 1), std::ios::binary | std::ios::trunc)
        << in.rdbuf();
  } else if (name == "trylock") {
    int fd = ::open(value.c_str(), O_RDONLY | O_CLOEXEC);
    bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) ::close(fd);
    write_all(1, busy ? "busy\n" : "free\n");
  } else if (name == "record") {
    record(value);
  } else if (name == "password") {
    std::string handle = arg_after("--password-handle");
    if (handle.empty()) std::_Exit(96);
    korven::SecureString password = korven::receive_password_handoff(std::stoi(handle));
    korven::ByteSpan bytes = password.bytes();
    g_password.assign(reinterpret_cast<const char*>(bytes.data), bytes.size);
    g_have_password = true;
  } else if (name == "passwordfile") {
    std::ofstream(value, std::ios::binary | std::ios::trunc) << g_password;
  } else if (name == "expect") {
    if (!g_have_password || g_password != value) std::_Exit(5);
  } else if (name == "event") {
    std::u16string event_name = u"Local\\Korven.Mount.";
    event_name.push_back(static_cast<char16_t>(drive_letter()));
    g_event = korven::platform::create_event(event_name);
    if (g_event == korven::platform::kInvalidHandle) std::_Exit(95);
  } else if (name == "drive") {
    if (::symlink(value.c_str(), drive_link().c_str()) != 0) std::_Exit(94);
  } else if (name == "serve") {
    korven::platform::wait_for_event(g_event, korven::platform::kInfinite);
    ::unlink(drive_link().c_str());
    std::_Exit(0);
  } else {
    std::fprintf(stderr, "fake sibling: unknown action %s\n", action.c_str());
    std::_Exit(98);
  }
}

// The parent of process `pid` as /proc lists it, 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// A fake left hanging by a test goes with the test program. A fake runs under the starter's
// supervisor, which goes once the process handle is closed: a tool may go with it, but a served
// mount outlives it, so the mount program watches the supervisor's parent, the test program.
void end_with_test_program(bool outlives_its_parent) {
  const pid_t test_program = outlives_its_parent ? parent_of(::getppid()) : 0;
  const int watched =
      test_program > 1 ? static_cast<int>(::syscall(SYS_pidfd_open, test_program, 0)) : -1;
  g_watch = watched;
  if (watched < 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return;
  }
  std::thread([watched] {
    pollfd p{watched, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    std::_Exit(96);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) g_args.push_back(argv[i]);
  std::string program = base_name(argc > 0 ? argv[0] : "");
  end_with_test_program(program == "korven-mount.exe");
  const char* variable = nullptr;
  if (program == "korvenctl.exe") variable = "KORVEN_FAKE_KORVENCTL";
  if (program == "korven-mount.exe") variable = "KORVEN_FAKE_KORVEN_MOUNT";
  if (program == "powershell.exe") variable = "KORVEN_FAKE_POWERSHELL";
  const char* script = variable != nullptr ? std::getenv(variable) : nullptr;
  if (script == nullptr) return 0;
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
