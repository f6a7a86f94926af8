#include "platform/module_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/shared_read_file.h"
#include "platform/system_directory.h"
#include "platform/win_error.h"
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
