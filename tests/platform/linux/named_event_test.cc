#include "platform/named_event.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/linux/event_folder.h"
#include "platform/win_error.h"
#include "tests/support/access_list.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

// Runs `body` in a forked copy of this process and answers its exit code (-1: it did not exit).
template <typename Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether event `name` opens, and the last error when it does not.
uint32_t open_error(std::u16string_view name) {
  const Handle opened = open_event(name);
  if (opened == kInvalidHandle) return last_error();
  close_handle(opened);
  return kErrorSuccess;
}

TEST(NamedEvent, ExistsWhileItsCreatorHoldsIt) {
  test::TempDir dir;
  const std::u16string name = u"Local\\Korven.Test.A";
  EXPECT_EQ(open_error(name), kErrorFileNotFound);
  Handle created = create_event(name);
  ASSERT_NE(created, kInvalidHandle);
  EXPECT_EQ(create_event(name), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorAlreadyExists);
  EXPECT_EQ(wait_for_event(created, 0), kWaitTimeout);

  Handle opened = open_event(name);
  ASSERT_NE(opened, kInvalidHandle);
  EXPECT_TRUE(set_event(opened));
  EXPECT_EQ(wait_for_event(created, 1000), kWaitObject0);
  close_handle(opened);

  close_handle(created);
  EXPECT_EQ(open_error(name), kErrorFileNotFound);
}

// A creator that ends without closing its event takes the event with it: the name is free to
// open as absent and to create again.
TEST(NamedEvent, ACreatorThatHasEndedLeavesNoEvent) {
  test::TempDir dir;
  const std::u16string name = u"Local\\Korven.Test.Gone";
  EXPECT_EQ(in_child([&] { return create_event(name) == kInvalidHandle ? 1 : 0; }), 0);
  EXPECT_EQ(open_error(name), kErrorFileNotFound);
  const Handle again = create_event(name);
  ASSERT_NE(again, kInvalidHandle);
  EXPECT_EQ(open_error(name), kErrorSuccess);
  close_handle(again);
}

TEST(NamedEvent, OneHostRootIsOneNamespaceHoweverItIsSpelt) {
  const std::u16string name = u"Local\\Korven.Test.B";
  Handle created;
  {
    test::TempDir first;
    created = create_event(name);
    ASSERT_NE(created, kInvalidHandle);
    const std::string root = first.host_root();
    for (const std::string& spelling : {root + "/", first.host() + "//host-root"}) {
      ::setenv("KORVEN_HOST_ROOT", spelling.c_str(), 1);
      EXPECT_EQ(open_error(name), kErrorSuccess) << spelling;
    }
    test::TempDir second;  // points the host root elsewhere
    EXPECT_EQ(open_error(name), kErrorFileNotFound);
  }
  close_handle(created);
}

// No name is too long: a long one is hashed, and names that differ only at the end stay apart.
TEST(NamedEvent, LongNamesAreEventsOfTheirOwn) {
  test::TempDir dir;
  const std::u16string stem = u"Local\\" + std::u16string(300, u'\u00E9');
  const Handle first = create_event(stem + u"1");
  ASSERT_NE(first, kInvalidHandle) << last_error();
  const Handle second = create_event(stem + u"2");
  ASSERT_NE(second, kInvalidHandle) << last_error();
  const Handle opened = open_event(stem + u"2");
  ASSERT_NE(opened, kInvalidHandle);
  EXPECT_TRUE(set_event(opened));
  EXPECT_EQ(wait_for_event(first, 0), kWaitTimeout);
  EXPECT_EQ(wait_for_event(second, 0), kWaitObject0);
  close_handle(opened);
  close_handle(second);
  close_handle(first);
  EXPECT_EQ(create_event(std::u16string(u"Local\\a") + u'\xD800'), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_EQ(create_event(u""), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorInvalidName);
}

// A set that finds no room in the event's queue waits for room and then fails; it never reports
// a set that was not delivered.
TEST(NamedEvent, ASetThatFindsNoRoomFailsAfterAWhile) {
  test::TempDir dir;
  const std::u16string name = u"Local\\Korven.Test.Full";
  const Handle created = create_event(name);
  ASSERT_NE(created, kInvalidHandle);
  const Handle opened = open_event(name);
  ASSERT_NE(opened, kInvalidHandle);
  set_clock_speed_for_testing(1000);
  int delivered = 0;
  while (delivered < 100000 && set_event(opened)) ++delivered;
  const uint32_t error = last_error();
  set_clock_speed_for_testing(1);
  EXPECT_GT(delivered, 0);
  EXPECT_LT(delivered, 100000);
  EXPECT_EQ(error, kErrorWaitTimeout);
  // Once the creator has taken what waits, there is room again.
  EXPECT_EQ(wait_for_event(created, 0), kWaitObject0);
  EXPECT_TRUE(set_event(opened));
  close_handle(opened);
  close_handle(created);
}

// The name of the file in `folder` whose name ends with `ending`; "" when there is none.
std::string event_file_named(const std::string& folder, const std::string& ending) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    if (file.ends_with(ending)) found = file;
  }
  ::closedir(dir);
  return found;
}

// Sends one set straight to the socket file `file` in `folder` (through the folder's
// descriptor, as the path is too long for a socket address); the errno of the failure, or 0.
int send_to_file(int folder, const std::string& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + file;
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const char set = 1;
  const int err = ::sendto(sender, &set, 1, MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr*>(&address), sizeof address) == 1
                      ? 0
                      : errno;
  ::close(sender);
  return err;
}

// Another local user can neither take this user's event name first, nor reach the event, nor
// fill its queue so that this user's sets get lost; and a set that root sends straight to that
// user's event is not obeyed. Needs root, to act as a second user.
TEST(NamedEvent, AnotherUserCanNeitherTakeNorReachNorDrownYourEvent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  test::TempDir dir;
  // The other user may pass through the test folder to the host root and to its own runtime
  // folder there, and nowhere else.
  ASSERT_EQ(::chmod(dir.host().c_str(), 0711), 0);
  const std::string their_runtime = dir.host("nobody-run");
  ASSERT_EQ(::mkdir(their_runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chown(their_runtime.c_str(), 65534, 65534), 0);
  const std::string ending = "Korven.Test.C." + std::to_string(::getpid());
  const std::u16string name = utf8_to_utf16("Local\\" + ending);

  auto become_other_user = [&] {
    ::setenv("XDG_RUNTIME_DIR", their_runtime.c_str(), 1);
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
  };
  // The other user first: its event of that name is its own and blocks nothing here.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    if (!become_other_user()) ::_exit(10);
    if (open_event(name) != kInvalidHandle || last_error() != kErrorFileNotFound) ::_exit(11);
    const Handle own = create_event(name);
    if (own == kInvalidHandle) ::_exit(12);
    char byte = 0;
    if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 0) ::_exit(13);
    ::_exit(wait_for_event(own, 0) == kWaitTimeout ? 0 : 14);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  const Handle created = create_event(name);
  EXPECT_NE(created, kInvalidHandle) << last_error();
  // Root reaches every folder, but its set is not the other user's own.
  const std::string their_folder = their_runtime + "/korven-events";
  const int their_fd = ::open(their_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(send_to_file(their_fd, event_file_named(their_folder, ending)), 0);
  ::close(their_fd);
  ::close(go[1]);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_NE(created, kInvalidHandle);

  // Then with this user's event in place: the other user finds nothing and reaches nothing.
  // The other user gets the folder's descriptor from root, as if it could pass through it.
  const int my_fd = detail::open_event_folder(false);
  ASSERT_GE(my_fd, 0);
  const std::string mine = event_file_named("/proc/self/fd/" + std::to_string(my_fd), ending);
  ASSERT_NE(mine, "");
  EXPECT_EQ(in_child([&] {
              if (!become_other_user()) return 10;
              if (open_event(name) != kInvalidHandle || last_error() != kErrorFileNotFound) {
                return 11;
              }
              for (int i = 0; i < 1000; ++i) {
                if (send_to_file(my_fd, mine) != EACCES) return 12;
              }
              return 0;
            }),
            0);
  ::close(my_fd);
  EXPECT_EQ(wait_for_event(created, 0), kWaitTimeout);

  // Every set of this user's still arrives.
  const Handle opened = open_event(name);
  ASSERT_NE(opened, kInvalidHandle);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(set_event(opened));
    EXPECT_EQ(wait_for_event(created, 1000), kWaitObject0) << i;
  }
  close_handle(opened);
  close_handle(created);
}

// A user with no runtime folder keeps its events in its host root, not under a name in the
// shared temporary folder that another user could take first and so block every mount probe.
// Needs root, to act as that user and as the other one.
TEST(NamedEvent, AUserWithoutRuntimeFolderCannotBeBlockedByAnother) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const uid_t user = 65534;
  const std::string runtime = "/run/user/" + std::to_string(user);
  struct stat st;
  if (::stat(runtime.c_str(), &st) == 0) GTEST_SKIP() << "uid " << user << " has " << runtime;
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.host().c_str(), 0711), 0);
  // The user's own folder, where its host root is still to be made.
  const std::string home = dir.host("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  const std::string host_root = home + "/.korven-host";
  // Another user took every name the events used to fall back to in the shared folder.
  const std::string taken = "/tmp/korven-events-" + std::to_string(user);
  const bool made_taken = ::mkdir(taken.c_str(), 0777) == 0;
  if (made_taken) {
    ASSERT_EQ(::chown(taken.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
  }
  const std::u16string name = u"Local\\Korven.Test.NoRuntime";
  const int code = in_child([&] {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("KORVEN_HOST_ROOT", host_root.c_str(), 1);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
        ::setresuid(user, user, user) != 0) {
      return 10;
    }
    if (open_error(name) != kErrorFileNotFound) return 11;
    const Handle created = create_event(name);
    if (created == kInvalidHandle) return 12;
    const Handle opened = open_event(name);
    if (opened == kInvalidHandle || !set_event(opened)) return 13;
    if (wait_for_event(created, 1000) != kWaitObject0) return 14;
    close_handle(opened);
    close_handle(created);
    return open_error(name) == kErrorFileNotFound ? 0 : 15;
  });
  if (made_taken) ::rmdir(taken.c_str());
  EXPECT_EQ(code, 0);
  // The folder it used is its own, made inside its host root, which was made for it.
  ASSERT_EQ(::lstat((host_root + "/korven-events").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(host_root.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Sets XDG_RUNTIME_DIR for the life of the object and restores it afterwards.
class RuntimeDirGuard {
 public:
  explicit RuntimeDirGuard(const std::string& value) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
  }
  ~RuntimeDirGuard() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  RuntimeDirGuard(const RuntimeDirGuard&) = delete;
  RuntimeDirGuard& operator=(const RuntimeDirGuard&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Whatever stands at the events folder's place that is not this user's private folder is
// refused, made or not, and left as it is: never followed, never opened for reading (a FIFO
// would block), never widened or taken over.
TEST(NamedEvent, OnlyAPrivateFolderOfTheUserHoldsEvents) {
  test::TempDir dir;
  const std::string runtime = dir.host("run");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const std::string place = runtime + "/korven-events";
  const std::string elsewhere = dir.host("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  RuntimeDirGuard env(runtime);
  struct Case {
    const char* what;
    int (*make)(const std::string& place, const std::string& elsewhere);
    bool needs_root;
  } cases[] = {
      {"a link to a private folder",
       [](const std::string& p, const std::string& e) { return ::symlink(e.c_str(), p.c_str()); },
       false},
      {"a FIFO", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600); },
       false},
      {"a plain file",
       [](const std::string& p, const std::string&) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         return fd < 0 ? -1 : ::close(fd);
       },
       false},
      {"a folder others may enter",
       [](const std::string& p, const std::string&) {
         return ::mkdir(p.c_str(), 0700) != 0 ? -1 : ::chmod(p.c_str(), 0711);
       },
       false},
      {"another user's folder",
       [](const std::string& p, const std::string&) {
         return ::mkdir(p.c_str(), 0700) != 0 ? -1 : ::chown(p.c_str(), 65534, 65534);
       },
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;  // giving a folder away needs root
    ASSERT_EQ(c.make(place, elsewhere), 0) << c.what;
    struct stat before;
    ASSERT_EQ(::lstat(place.c_str(), &before), 0);
    for (const bool create : {false, true}) {
      set_last_error(kErrorSuccess);
      EXPECT_EQ(detail::open_event_folder(create), -1) << c.what;
      EXPECT_EQ(last_error(), kErrorAccessDenied) << c.what;
    }
    const Handle created = create_event(u"Local\\Korven.Test.Place");
    EXPECT_EQ(created, kInvalidHandle) << c.what;
    if (created != kInvalidHandle) close_handle(created);
    struct stat after;
    ASSERT_EQ(::lstat(place.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    std::error_code ignored;
    std::filesystem::remove(place, ignored);
  }
  // Nothing was put where the link led.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A runtime folder whose default access list names another user gives the events folder made
// in it, mode 0700, a list naming that user too, but with a mask that lets no one but the owner
// in: the folder is still private, so events are made in it as anywhere else.
TEST(NamedEvent, ARuntimeFolderWithADefaultAccessListStillHoldsEvents) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.host().c_str(), 0755), 0);
  const std::string runtime = dir.host("run");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(runtime.c_str(), 0711), 0);  // the other user may pass through, no more
  // Default list: user::rwx, user:65534:rwx, group::---, mask::rwx, other::---.
  if (!test::set_access_list(
          runtime, "system.posix_acl_default",
          {{0x01, 7, ~0u}, {0x02, 7, 65534}, {0x04, 0, ~0u}, {0x10, 7, ~0u}, {0x20, 0, ~0u}})) {
    GTEST_SKIP() << "no access lists here";
  }
  RuntimeDirGuard env(runtime);
  const int folder = detail::open_event_folder(true);
  EXPECT_GE(folder, 0) << "last error " << last_error();
  if (folder >= 0) ::close(folder);
  struct stat st;
  ASSERT_EQ(::stat((runtime + "/korven-events").c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 0777, 0700u);
  // The other user named in the list cannot enter it.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(::access((runtime + "/korven-events").c_str(), X_OK) != 0 && errno == EACCES ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Handle created = create_event(u"Local\\Korven.Test.DefaultList");
  EXPECT_NE(created, kInvalidHandle);
  if (created != kInvalidHandle) close_handle(created);
}

// A runtime folder named by the environment is used only when it is this user's and no one
// else may write it, in folders only the user and root can change (whoever may rename it away
// would send the user's next call elsewhere, apart from the events it made); otherwise the
// events go to the next place, and nothing is made in it.
TEST(NamedEvent, ARuntimeFolderOthersCanChangeIsPassedOver) {
  test::TempDir dir;
  const std::string shared = dir.host("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string mine = dir.host("mine");
  ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
  const std::string link = dir.host("link");
  ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
  std::vector<std::string> runtimes = {shared, link, "run"};
  // The user's own private folders, in a folder anyone may rename entries of.
  const std::string open = dir.host("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  runtimes.push_back(open + "/rt");
  ASSERT_EQ(::mkdir(runtimes.back().c_str(), 0700), 0);
  // And in a folder another user owns, where the other user may.
  if (::geteuid() == 0) {
    const std::string theirs = dir.host("theirs");
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65533, 65533), 0);
    runtimes.push_back(theirs + "/rt");
    ASSERT_EQ(::mkdir(runtimes.back().c_str(), 0700), 0);
  }
  for (const std::string& runtime : runtimes) {
    RuntimeDirGuard env(runtime);
    const int fd = detail::open_event_folder(true);
    ASSERT_GE(fd, 0) << runtime << ": " << last_error();
    ::close(fd);
    EXPECT_TRUE(std::filesystem::is_empty(shared)) << runtime;
    EXPECT_TRUE(std::filesystem::is_empty(mine)) << runtime;
    if (runtime.ends_with("/rt")) {
      EXPECT_TRUE(std::filesystem::is_empty(runtime)) << runtime;
    }
  }
  RuntimeDirGuard env(mine);
  const int fd = detail::open_event_folder(true);
  ASSERT_GE(fd, 0) << last_error();
  ::close(fd);
  EXPECT_TRUE(std::filesystem::is_directory(mine + "/korven-events"));
}

// No descriptor an event or its folder keeps open reaches a program this process starts.
TEST(NamedEvent, ChildProgramsInheritNoDescriptorOfAnEvent) {
  test::TempDir dir;
  // The descriptors open, but for the one that lists them.
  auto open_descriptors = [] {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
  };
  const std::vector<int> before = open_descriptors();
  const Handle created = create_event(u"Local\\Korven.Test.Inherit");
  ASSERT_NE(created, kInvalidHandle);
  const Handle opened = open_event(u"Local\\Korven.Test.Inherit");
  ASSERT_NE(opened, kInvalidHandle);
  int fresh = 0;
  for (const int fd : open_descriptors()) {
    if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
    ++fresh;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  EXPECT_GE(fresh, 3);  // the event, the folder kept to take its file away, the opened event
  close_handle(opened);
  close_handle(created);
}

}  // namespace
}  // namespace korven::platform
