#include "platform/module_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/host_root.h"
#include "platform/shared_read_file.h"
#include "platform/system_directory.h"
#include "platform/win_error.h"
#include "tests/support/access_list.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

const int kAnchor = 0;

TEST(ModuleFile, NamesTheProgramThatHoldsAnAddress) {
  test::TempDir dir;
  auto module = module_from_address(&kAnchor);
  ASSERT_TRUE(module);
  char exe[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  const std::u16string expected = test::z_path(exe);

  std::vector<char16_t> buffer(32768);
  size_t length = module_file_name(*module, buffer.data(), buffer.size());
  EXPECT_EQ(std::u16string(buffer.data(), length), expected);
  // Too small a buffer: truncated and terminated, the capacity returned.
  length = module_file_name(*module, buffer.data(), 4);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::u16string(buffer.data()), expected.substr(0, 3));

  set_module_file_for_testing(u"C:\\m\\x.dll");
  length = module_file_name(*module, buffer.data(), buffer.size());
  EXPECT_EQ(std::u16string(buffer.data(), length), u"C:\\m\\x.dll");
  set_module_file_for_testing(std::nullopt);
}

TEST(SystemDirectory, LiesUnderTheHostRoot) {
  test::TempDir dir;
  std::vector<char16_t> buffer(32768);
  size_t length = system_directory(buffer.data(), buffer.size());
  EXPECT_EQ(std::u16string(buffer.data(), length),
            test::z_path(dir.host_root() + "/Windows/System32"));
  EXPECT_EQ(system_directory(buffer.data(), 3), length + 1);
}

// A program's Windows path is mapped onto the host again at every use, by the exact name where
// there is one, else by the one entry equal to it ignoring case. Where a folder on its way takes
// names from other users (sticky, as /tmp), one of them can add the exact spelling once the
// program was judged, and the start that follows maps the same path to their file. A path that
// reaches its program only by a spelling others could still take is refused when judged.
TEST(SiblingProgram, ASpellingOthersCouldStillTakeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.host().c_str(), 0755), 0);
  const std::string shared = dir.host("shared");
  std::filesystem::create_directories(shared + "/Tools");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  test::write_host_file(shared + "/Tools/korvenctl.exe", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((shared + "/Tools/korvenctl.exe").c_str(), 0755), 0);
  const std::u16string program = test::z_path(shared) + u"\\tools\\korvenctl.exe";
  const std::optional<std::string> judged = sibling_program_refusal(program);

  // Another user takes the exact spelling.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string theirs = shared + "/tools";
    if (::mkdir(theirs.c_str(), 0755) != 0) ::_exit(3);
    test::write_host_file(theirs + "/korvenctl.exe", "#!/bin/sh\n");
    ::_exit(::chmod((theirs + "/korvenctl.exe").c_str(), 0755) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(to_host_path(program), shared + "/tools/korvenctl.exe");
  EXPECT_TRUE(sibling_program_refusal(program)) << "another user's program is taken";
  EXPECT_TRUE(judged) << "taken by a spelling that another user took next";
}

// A folder's group bits, once it carries an access list, are the list's mask: the most any
// named user or group in it may do, not what its own group may. A program's folder whose group
// holds the user alone, but whose list lets another user write, lets that user put their program
// in place of the one judged.
TEST(SiblingProgram, AFolderAnAccessListLetsAnotherUserWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.host().c_str(), 0755), 0);
  const std::string tools = dir.host("tools");
  std::filesystem::create_directories(tools);
  ASSERT_EQ(::chown(tools.c_str(), 0, 0), 0);
  // user::rwx, user:65534:rwx, group::r-x, mask::rwx, other::r-x: mode 0775, group root's.
  if (!test::set_access_list(
          tools, "system.posix_acl_access",
          {{0x01, 7, ~0u}, {0x02, 7, 65534}, {0x04, 5, ~0u}, {0x10, 7, ~0u}, {0x20, 5, ~0u}})) {
    GTEST_SKIP() << "no access lists here";
  }
  struct stat st;
  ASSERT_EQ(::stat(tools.c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 0777, 0775u);
  test::write_host_file(tools + "/korvenctl.exe", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((tools + "/korvenctl.exe").c_str(), 0755), 0);

  // The other user replaces the program.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    test::write_host_file(tools + "/theirs", "#!/bin/sh\n");
    ::_exit(::rename((tools + "/theirs").c_str(), (tools + "/korvenctl.exe").c_str()) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(::stat((tools + "/korvenctl.exe").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);
  // Put back as the user's own, the folder still lets the other user in.
  ASSERT_EQ(::chown((tools + "/korvenctl.exe").c_str(), 0, 0), 0);
  EXPECT_TRUE(sibling_program_refusal(test::z_path(tools) + u"\\korvenctl.exe"))
      << "a folder another user may write is trusted";
}

TEST(SharedReadFile, SharesWithReadersOnly) {
  test::TempDir dir;
  test::write_host_file(dir.host("s.ps1"), "abc");
  Handle first = open_file_shared_read(dir.win("s.ps1"));
  ASSERT_NE(first, kInvalidHandle);
  Handle second = open_file_shared_read(dir.win("s.ps1"));
  EXPECT_NE(second, kInvalidHandle);
  uint64_t size = 0;
  EXPECT_TRUE(get_file_size(first, size));
  EXPECT_EQ(size, 3u);
  EXPECT_FALSE(File::open_exclusive(dir.win("s.ps1"), File::Access::read_write).valid());
  close_handle(first);
  close_handle(second);
  EXPECT_TRUE(File::open_exclusive(dir.win("s.ps1"), File::Access::read_write).valid());
  EXPECT_EQ(open_file_shared_read(dir.win("")), kInvalidHandle);
  EXPECT_EQ(open_file_shared_read(dir.win("absent")), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

}  // namespace
}  // namespace korven::platform
