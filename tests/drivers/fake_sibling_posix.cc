// The fake sibling program's system calls on the Linux stand-in.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/host_root.h"
#include "tests/drivers/fake_sibling_host.h"

extern char** environ;

namespace korven::fake {

namespace {

int g_watch = -1;  // the fake's own watch on the test program, never a handle it was given

std::string drive_link(char letter) {
  char lower = static_cast<char>(letter - 'A' + 'a');
  return platform::host_root() + "/dosdevices/" + lower + ":";
}

// The test program that set the fake up, as it names itself in KORVEN_FAKE_TEST_PROGRAM; 0 when
// it does not.
pid_t test_program_named() {
  const char* text = std::getenv("KORVEN_FAKE_TEST_PROGRAM");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return *end == '\0' && pid > 1 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A fake runs under the starter's watcher, which goes once the process handle is closed: a tool
// may go with it, but a served mount outlives it, so the mount program watches the test program
// that set it up. The watcher is no child of the test program, so the test program names itself.
void end_with_test_program(bool outlives_its_parent) {
  const pid_t test_program = outlives_its_parent ? test_program_named() : 0;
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

void write_all(int stream, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(stream, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(99);
    done += static_cast<size_t>(n);
  }
}

void close_output() {
  ::close(1);
  ::close(2);
}

void sleep_ms(uint32_t ms) {
  ::usleep(static_cast<useconds_t>(ms) * 1000);
}

void hang() {
  while (true) ::pause();
}

void crash() {
  ::signal(SIGSEGV, SIG_DFL);  // past any handler a sanitizer installed
  ::raise(SIGSEGV);
  std::_Exit(98);
}

void record(const std::string& path, const std::vector<std::string>& args) {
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
  for (const std::string& a : args) out << "arg " << a << "\n";
  for (char** e = environ; *e != nullptr; ++e) out << "env " << *e << "\n";
  for (int fd : fds) out << "handle " << fd << "\n";
}

bool file_is_busy(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (fd >= 0) ::close(fd);
  return busy;
}

bool link_drive(char letter, const std::string& folder) {
  return ::symlink(folder.c_str(), drive_link(letter).c_str()) == 0;
}

void unlink_drive(char letter) {
  ::unlink(drive_link(letter).c_str());
}

}  // namespace korven::fake
