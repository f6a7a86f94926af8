#include "platform/linux/trust_rule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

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

// A group holds the caller alone only when no other account has it as primary group and its
// members name no one else; one that gains a member is shared from then on.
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
      {600, {}, true},                 // nobody's primary group, no members
      {600, {"me", "you"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_private_to(c.gid, c.members, accounts, 1000), c.is_private)
        << c.gid << " " << c.members.size();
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
