// Errors, task memory, the module's own file and the machine's volumes on the Win32 platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/disk_ioctl.h"
#include "platform/format_message.h"
#include "platform/module_file.h"
#include "platform/registry.h"
#include "platform/system_directory.h"
#include "platform/task_memory.h"
#include "platform/tick_count.h"
#include "platform/volume_api.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"

namespace korven::platform {
namespace {

TEST(Win32Errors, LastErrorsAndTheirTexts) {
  set_last_error(kErrorSharingViolation);
  EXPECT_EQ(last_error(), kErrorSharingViolation);
  std::optional<std::u16string> text = format_system_message(kErrorSharingViolation);
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), 2u);
  EXPECT_TRUE(text->ends_with(u"\r\n"));
  EXPECT_FALSE(format_system_message(0x2FFFFFFFu));

  set_last_error(kErrorAccessDenied);
  try {
    throw_last_error("cannot open member");
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), 5);
    EXPECT_STREQ(e.what(), "cannot open member: Access is denied.");
  }
}

TEST(Win32TaskMemory, BlocksComeAndGoThroughTheTaskAllocator) {
  void* block = task_memory_alloc(100);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA5, 100);
  task_memory_free(block);
  task_memory_free(nullptr);
}

TEST(Win32Module, NamesTheProgramAndTheSystemFolder) {
  std::optional<ModuleHandle> module =
      module_from_address(reinterpret_cast<const void*>(&last_error));
  ASSERT_TRUE(module);
  char16_t name[1024];
  const size_t n = module_file_name(*module, name, 1024);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, 1024u);
  const std::u16string path(name, n);
  EXPECT_TRUE(is_absolute(path));
  EXPECT_TRUE(equal_ignore_case(path.substr(path.size() - 4), u".exe"));
  // A buffer too small takes what fits and says so.
  char16_t small[4];
  EXPECT_EQ(module_file_name(*module, small, 4), 4u);
  EXPECT_EQ(small[3], u'\0');

  char16_t system[512];
  const size_t length = system_directory(system, 512);
  ASSERT_GT(length, 0u);
  EXPECT_TRUE(equal_ignore_case(filename(std::u16string(system, length)), u"system32"));
  EXPECT_EQ(system_directory(system, 2), length + 1);
}

TEST(Win32Registry, AnAbsentValueIsFileNotFound) {
  uint32_t size = 0;
  EXPECT_EQ(reg_get_multi_sz(kMemoryManagementKey, u"KorvenNoSuchValue", nullptr, &size),
            kErrorFileNotFound);
  EXPECT_EQ(reg_get_multi_sz(u"SOFTWARE\\KorvenNoSuchKey", u"Value", nullptr, &size),
            kErrorFileNotFound);
}

TEST(Win32Clock, TickCountAndTheFastTestClock) {
  const uint64_t before = tick_count_ms();
  set_tick_count_for_testing(12345);
  EXPECT_EQ(tick_count_ms(), 12345u);
  set_tick_count_for_testing(std::nullopt);
  EXPECT_GE(tick_count_ms(), before);

  set_clock_speed_for_testing(1000);
  const uint64_t start = steady_clock_ms();
  sleep_ms(2000);
  EXPECT_GE(steady_clock_ms() - start, 2000u);
  set_clock_speed_for_testing(1);
}

TEST(Win32Volumes, TheSystemDriveIsAFixedVolume) {
  char16_t volume[64];
  VolumeSearch search = find_first_volume(volume, 64);
  ASSERT_TRUE(search.valid()) << last_error();
  EXPECT_TRUE(std::u16string(volume).starts_with(u"\\\\?\\Volume{"));
  EXPECT_FALSE(find_first_volume(volume, 4).valid());
  EXPECT_EQ(last_error(), kErrorFilenameExcedRange);

  EXPECT_EQ(get_drive_type(u"C:\\"), kDriveFixed);
  char16_t root[64];
  ASSERT_TRUE(get_volume_path_name(u"C:\\windows\\system32", root, 64)) << last_error();
  EXPECT_TRUE(equal_ignore_case(root, u"C:\\"));
  uint64_t free_to_caller = 0, total = 0, total_free = 0;
  ASSERT_TRUE(get_disk_free_space(u"C:\\", &free_to_caller, &total, &total_free));
  EXPECT_GT(total, 0u);
  EXPECT_LE(total_free, total);
}

TEST(Win32Volumes, MountPathsOfAVolume) {
  char16_t volume[64];
  VolumeSearch search = find_first_volume(volume, 64);
  ASSERT_TRUE(search.valid());
  char16_t paths[256];
  uint32_t needed = 0;
  ASSERT_TRUE(get_volume_path_names_for_volume_name(volume, paths, 256, &needed));
  ASSERT_GE(needed, 2u);
  EXPECT_EQ(paths[needed - 1], u'\0');
  if (needed > 2) {
    EXPECT_FALSE(get_volume_path_names_for_volume_name(volume, paths, 1, &needed));
    EXPECT_EQ(last_error(), kErrorMoreData);
  }
}

TEST(Win32Devices, AVolumeAnswersWithTheSystemLayouts) {
  DeviceHandle none;
  uint32_t returned = 0;
  uint8_t out[64] = {};
  EXPECT_FALSE(device_io_control(none, disk_ioctl::kGetLengthInfo, nullptr, 0, out, 64, &returned));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);

  // Opened only to be looked at: queries that need no access answer, others are refused.
  DeviceHandle c = open_device(u"\\\\.\\C:", 0, kFileShareRead | kFileShareWrite, 0);
  ASSERT_TRUE(c.valid()) << last_error();
  ASSERT_TRUE(device_io_control(c, disk_ioctl::kGetVolumeDiskExtents, nullptr, 0, out,
                                disk_ioctl::kSingleExtentSize, &returned))
      << last_error();
  EXPECT_EQ(returned, disk_ioctl::kSingleExtentSize);
  EXPECT_FALSE(device_io_control(c, disk_ioctl::kGetLengthInfo, nullptr, 0, out, 64, &returned));
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  EXPECT_FALSE(set_file_pointer(c, -1));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);

  EXPECT_FALSE(open_device(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", 0,
                           kFileShareRead | kFileShareWrite, 0)
                   .valid());
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

}  // namespace
}  // namespace korven::platform
