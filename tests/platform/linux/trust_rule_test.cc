#include "platform/linux/trust_rule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "tests/support/shared_group.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

// Owner, mode, group and sticky bit of a real folder or file, judged by the one rule.
TEST(TrustRule, JudgesOwnerModeGroupAndStickyBit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users and groups";
  const std::optional<gid_t> shared = test::shared_group();
  if (!shared) GTEST_SKIP() << "no group that other accounts share";
  const bool own_private = test::own_group_is_private();
  test::TempDir dir;
  struct Case {
    const char* name;
    bool folder;
    mode_t mode;
    uid_t owner;  // 0 is root, trusted like this user
    bool shared_group;
    Sticky sticky;
    std::optional<std::string> refusal;  // nullopt: trusted
  } cases[] = {
      {"mine", true, 0755, 0, false, Sticky::refused, std::nullopt},
      {"theirs", true, 0755, 65534, false, Sticky::refused, "belongs to another user (uid 65534)"},
      {"theirs-sticky", true, 01777, 65534, false, Sticky::suffices,
       "belongs to another user (uid 65534)"},
      {"world", true, 0757, 0, false, Sticky::refused, "can be written by other users"},
      {"world-file", false, 0666, 0, false, Sticky::suffices, "can be written by other users"},
      {"shared-group", true, 0775, 0, true, Sticky::refused,
       "can be written by its group 65534, which other accounts share"},
      {"setgid-team", true, 02775, 0, true, Sticky::suffices,
       "can be written by its group 65534, which other accounts share"},
      {"private-group", true, 0775, 0, false, Sticky::refused,
       own_private ? std::nullopt
                   : std::optional<std::string>("can be written by its group " +
                                                std::to_string(::getegid()) +
                                                ", which other accounts share")},
      {"sticky-on-the-way", true, 01777, 0, false, Sticky::suffices, std::nullopt},
      {"sticky-itself", true, 01777, 0, false, Sticky::refused, "can be written by other users"},
      {"sticky-file", false, 01777, 0, false, Sticky::suffices, "can be written by other users"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.host(c.name);
    if (c.folder) {
      std::filesystem::create_directory(path);
    } else {
      test::write_host_file(path, "x");
    }
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.shared_group ? *shared : ::getegid()), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(distrust(fd.get(), st, c.sticky), c.refusal) << c.name;
  }
}

// A group holds the caller alone only when the caller holds it, no other account has it as
// primary group and its members name no one else; one that gains a member is shared from then on.
TEST(TrustRule, AGroupIsPrivateOnlyToItsOnlyAccount) {
  const std::vector<Account> accounts = {
      {"me", 1000, 1000}, {"me-too", 1000, 1000}, {"you", 1001, 1001}, {"team", 1002, 500}};
  struct Case {
    gid_t gid;
    std::vector<std::string> members;
    bool is_private;
  } cases[] = {
      {1000, {}, true},
      {1000, {"me", "me-too"}, true},  // another name of the same user
      {1000, {"you"}, false},          // a group that gains a member
      {1000, {"ghost"}, false},        // a member without an account
      {1001, {}, false},               // another account's primary group
      {500, {}, false},                // the team's
      {600, {}, false},                // nobody holds it: not the caller's either
      {600, {"me"}, true},             // the caller named alone
      {600, {"me", "you"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_private_to(c.gid, c.members, accounts, 1000), c.is_private)
        << c.gid << " " << c.members.size();
  }
}

// The account database as the system reads it: a child in a mount namespace of its own sees
// `passwd` and `group` in place of /etc/passwd and /etc/group, and answers whether the group
// `gid` holds it (root) alone after each of `changes` is written over the group file in turn.
// The host's database is never touched. Skips without root or mount namespaces.
std::vector<bool> holds_alone_in(const std::string& passwd, const std::vector<std::string>& groups,
                                 gid_t gid) {
  test::TempDir dir;
  test::write_host_file(dir.host("passwd"), passwd);
  test::write_host_file(dir.host("group"), groups.front());
  int answers[2];
  if (::pipe(answers) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answers[0]);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.host("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(dir.host("group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(2);
    }
    for (const std::string& text : groups) {
      // Written in place: the bind mount holds the file, not its name.
      FILE* file = std::fopen(dir.host("group").c_str(), "w");
      if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0) {
        ::_exit(2);
      }
      const char answer = group_holds_caller_alone(gid) ? '1' : '0';
      if (::write(answers[1], &answer, 1) != 1) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(answers[1]);
  std::vector<bool> out;
  char answer;
  while (::read(answers[0], &answer, 1) == 1) out.push_back(answer == '1');
  ::close(answers[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

// The system grants a group to every account some line of that number names, not to the
// members of the first line alone: a second line with the same number (groupadd -o) that names
// another account shares the group, as does a member gained between two calls.
TEST(TrustRule, EveryLineOfAGroupNumberCounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to show the system another account database";
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/sh\n"
      "bob:x:1500:1500::/home/bob:/bin/sh\n";
  const std::string base = "root:x:0:\nbob:x:1500:\n";
  struct Case {
    const char* name;
    gid_t gid;
    std::vector<std::string> groups;  // written in turn, one answer after each
    std::vector<bool> holds_alone;
  } cases[] = {
      {"root's alone", 5000, {base + "team:x:5000:root\n"}, {true}},
      {"root named twice", 5000, {base + "team:x:5000:root,root\n"}, {true}},
      {"a member gained between two calls",
       5000,
       {base + "team:x:5000:root\n", base + "team:x:5000:root,bob\n"},
       {true, false}},
      {"a second line of the same number",
       5000,
       {base + "team:x:5000:root\nteam2:x:5000:bob\n"},
       {false}},
      {"a second line of root's own number", 0, {base + "wheel2:x:0:bob\n"}, {false}},
  };
  for (const Case& c : cases) {
    const std::vector<bool> answers = holds_alone_in(passwd, c.groups, c.gid);
    if (answers.empty()) GTEST_SKIP() << "cannot show the system another account database";
    EXPECT_EQ(answers, c.holds_alone) << c.name;
  }
}

// The server of a FUSE mount is the user_id of its super options; other file systems, other
// devices and a FUSE mount without one name nobody.
TEST(TrustRule, FindsTheServerOfAFuseMount) {
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:45 / /home/a/mnt rw,nosuid,nodev - fuse.sshfs host:/ rw,user_id=1000,"
      "group_id=1000,allow_other\n"
      "41 22 0:46 / /media/x rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0\n"
      "42 22 0:47 / /srv/y rw - fuse.odd srv rw,group_id=5\n"
      "43 22 0:48 / /srv/z rw - fusectl fusectl rw,user_id=7\n"
      "44 22 0:49 / /srv/bad rw - fuse srv rw,user_id=12x\n";
  struct Case {
    unsigned major, minor;
    std::optional<uid_t> server;
  } cases[] = {
      {0, 45, 1000},         {0, 46, 0},           {0, 47, std::nullopt}, {0, 48, std::nullopt},
      {0, 49, std::nullopt}, {8, 1, std::nullopt}, {0, 99, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fuse_server(table, ::makedev(c.major, c.minor)), c.server) << c.minor;
  }
}

}  // namespace
}  // namespace korven::platform
