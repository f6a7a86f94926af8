// The kernel's pseudo file systems show their interfaces as regular files, mostly of size 0.
// Reading one may wait for ever or use it up (/proc/kmsg takes the messages it answers out of the
// kernel log), so none is ever opened as a file that holds data.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/handle.h"
#include "platform/linux/host_file.h"
#include "platform/read_only_file.h"
#include "platform/shared_read_file.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

namespace fs = std::filesystem;

// Kernel files anyone may open: a process's status, a device attribute. Only the opens below
// touch /proc/kmsg (root alone may open it): with the files refused, nothing is ever read.
const std::vector<std::string> kKernelFiles = {"/proc/self/status",
                                               "/sys/devices/system/cpu/online"};

struct Opener {
  const char* name;
  std::function<bool(const std::u16string&)> opens;
};

const std::vector<Opener>& openers() {
  static const std::vector<Opener> all = {
      {"exclusive read",
       [](const std::u16string& p) { return File::open_exclusive(p, File::Access::read).valid(); }},
      {"exclusive read-write",
       [](const std::u16string& p) {
         return File::open_exclusive(p, File::Access::read_write).valid();
       }},
      {"read-only", [](const std::u16string& p) { return ReadOnlyFile::open(p).valid(); }},
      {"shared read",
       [](const std::u16string& p) {
         const Handle h = open_file_shared_read(p);
         if (!handle_is_valid(h)) return false;
         close_handle(h);
         return true;
       }},
  };
  return all;
}

TEST(KernelFiles, NoFileOpenTakesAKernelInterfaceForAFile) {
  test::TempDir dir;
  test::write_host_file(dir.host("stored"), "data");
  std::vector<std::string> kernel = kKernelFiles;
  kernel.push_back("/proc/kmsg");
  for (const Opener& opener : openers()) {
    EXPECT_TRUE(opener.opens(dir.win("stored"))) << opener.name;
    for (const std::string& file : kernel) {
      set_last_error(0);
      EXPECT_FALSE(opener.opens(test::z_path(file))) << opener.name << " " << file;
      EXPECT_EQ(last_error(), kErrorAccessDenied) << opener.name << " " << file;
    }
  }
}

// A terminal is no file either, and asking for one must not make it the controlling terminal of
// a caller that has none (a session leader, as a service is), which would then be hung up with it.
TEST(KernelFiles, NoFileOpenMakesATerminalTheCallersOwn) {
  for (const Opener& opener : openers()) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(20);
      if (::setsid() < 0) ::_exit(2);
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(2);
      const bool opened = opener.opens(test::z_path(::ptsname(master)));
      const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
      ::_exit(opened ? 3 : terminal >= 0 ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << opener.name << ": status " << status << " (3: opened, 4: became the terminal's owner)";
  }
}

// Whether the file that `watch` (an inotify descriptor watching it for IN_OPEN) watches was
// opened since it was last asked. Only an open that gets to the file counts: finding it does not.
bool was_opened(int watch) {
  char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  return n > 0;
}

// Whether process `pid` waits in an open.
bool waits_in_open(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  return static_cast<bool>(in >> number) && number == std::to_string(SYS_openat);
}

// A file that is no file to read is refused before it is opened: the open of a FIFO releases a
// writer waiting for a reader, and the open of a device runs its driver's open (which allocates a
// terminal, arms a watchdog, rewinds a tape). A writer waits for a member image that is a FIFO;
// it must go on waiting.
TEST(KernelFiles, NoFileOpenOpensWhatItRefuses) {
  test::TempDir dir;
  const std::string fifo = dir.host("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> refused = {fifo};
  // A device node of the test's own (root alone may make one), so that no other process opens it.
  const std::string device = dir.host("null");
  if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
    refused.push_back(device);
  } else {
    std::printf("not root: no device node is made, the FIFO alone is tried\n");
  }
  for (const Opener& opener : openers()) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::alarm(30);
      ::_exit(::open(fifo.c_str(), O_WRONLY) >= 0 ? 0 : 1);
    }
    while (!waits_in_open(writer)) ::sched_yield();
    for (const std::string& file : refused) {
      const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
      set_last_error(0);
      EXPECT_FALSE(opener.opens(test::z_path(file))) << opener.name << " " << file;
      EXPECT_EQ(last_error(), kErrorAccessDenied) << opener.name << " " << file;
      EXPECT_FALSE(was_opened(watch)) << opener.name << " opened " << file;
      ::close(watch);
    }
    EXPECT_TRUE(waits_in_open(writer)) << opener.name << " released the FIFO's writer";
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status)) << opener.name << ": the writer's open returned";
  }
}

// What the host root provides is stored data, also where it stands for the kernel's folders
// (a test machine's sys and proc), while the kernel's own /sys and /proc are still read.
TEST(KernelFiles, TheHostRootProvidesStoredFilesAndTheKernelItsOwnAttributes) {
  test::TempDir dir;
  for (const std::string& file : kKernelFiles) {
    uint32_t error = 12345;
    EXPECT_TRUE(read_host_file(file, kAttributeLimit, error).has_value()) << file;
    EXPECT_EQ(error, kErrorSuccess) << file;

    const std::string provided = dir.host("provided");
    fs::create_symlink(file, provided);
    EXPECT_FALSE(read_host_file(provided, kAttributeLimit, error).has_value()) << file;
    EXPECT_EQ(error, kErrorInvalidFunction) << file;
    set_last_error(0);
    EXPECT_EQ(open_device_node(provided, O_RDONLY), -1) << file;
    EXPECT_EQ(last_error(), kErrorInvalidFunction) << file;
    fs::remove(provided);
  }
  // A disk node that leads to the kernel log: refused before it is opened.
  fs::create_symlink("/proc/kmsg", dir.host("sda"));
  EXPECT_EQ(open_device_node(dir.host("sda"), O_RDONLY), -1);
  EXPECT_EQ(last_error(), kErrorInvalidFunction);
}

// Where a file is found decides whether it is the kernel's, not how its path is written: the
// kernel's attributes are read through any spelling of their path ("/" as the host root gives
// "//sys/..."), and through sysfs and procfs mounted into a host root, as a container's are.
TEST(KernelFiles, TheKernelsAttributesAreReadWhereverTheyAreMounted) {
  for (const std::string& file :
       {std::string("//sys/devices/system/cpu/online"), std::string("/./proc/self/status")}) {
    uint32_t error = 12345;
    EXPECT_TRUE(read_host_file(file, kAttributeLimit, error).has_value()) << file;
    EXPECT_EQ(error, kErrorSuccess) << file;
  }
  test::TempDir dir;
  fs::create_directories(dir.host("root/sys"));
  fs::create_directories(dir.host("root/proc"));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Mounted in a mount namespace of the child's own, so no one else sees them.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/sys", dir.host("root/sys").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount("/proc", dir.host("root/proc").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(2);
    }
    uint32_t error = 0;
    const bool sys =
        read_host_file(dir.host("root/sys/devices/system/cpu/online"), kAttributeLimit, error)
            .has_value();
    const bool proc =
        read_host_file(dir.host("root/proc/self/status"), kAttributeLimit, error).has_value();
    ::_exit(sys && proc ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot mount here (not root): not tried";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a kernel attribute mounted into a host root was refused";
}

}  // namespace
}  // namespace korven::platform
