#include "platform/named_event.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/utf.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/linux/event_folder.h"
#include "platform/win_error.h"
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

// The event file of `text` that the folder `folder` holds; "" when there is none.
std::string event_file_named(const std::string& folder, const std::string& ending) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    if (file.ends_with(ending)) found = folder + "/" + file;
  }
  ::closedir(dir);
  return found;
}

// Sends one set straight to the socket file at `path`; the errno of the failure, or 0.
int send_to_file(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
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
// fill its queue so that this user's sets get lost. Needs root, to act as a second user.
TEST(NamedEvent, AnotherUserCanNeitherTakeNorReachNorDrownYourEvent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  test::TempDir dir;
  // The other user may pass through the test folder to the host root and to its own runtime
  // folder there, and nowhere else.
  ASSERT_EQ(::chmod(dir.host().c_str(), 0711), 0);
  const std::string their_runtime = dir.host("nobody-run");
  ASSERT_EQ(::mkdir(their_runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chown(their_runtime.c_str(), 65534, 65534), 0);

  const std::string text = "Local\\Korven.Test.C." + std::to_string(::getpid());
  const std::u16string name = utf8_to_utf16(text);
  // What the other user does, run first before this user's event exists and again after.
  auto as_other_user = [&](const std::string& target) {
    return in_child([&] {
      ::setenv("XDG_RUNTIME_DIR", their_runtime.c_str(), 1);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
      if (open_event(name) != kInvalidHandle || last_error() != kErrorFileNotFound) return 11;
      // Its own event of that name is its own: it blocks nothing here.
      const Handle own = create_event(name);
      if (own == kInvalidHandle) return 12;
      if (!target.empty()) {
        for (int i = 0; i < 1000; ++i) {
          if (send_to_file(target) != EACCES) return 13;
        }
      }
      return 0;  // ends holding its own event
    });
  };
  EXPECT_EQ(as_other_user(""), 0);

  const Handle created = create_event(name);
  ASSERT_NE(created, kInvalidHandle) << last_error();
  const std::string file =
      event_file_named(detail::event_folder_path(), "Korven.Test.C." + std::to_string(::getpid()));
  ASSERT_NE(file, "");
  EXPECT_EQ(as_other_user(file), 0);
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

}  // namespace
}  // namespace korven::platform
