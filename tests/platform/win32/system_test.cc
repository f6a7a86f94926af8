// Errors, task memory, the module's own file and the machine's volumes on the Win32 platform.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <system_error>

#include "common/utf.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/disk_ioctl.h"
#include "platform/format_message.h"
#include "platform/host_root.h"
#include "platform/module_file.h"
#include "platform/registry.h"
#include "platform/system_directory.h"
#include "platform/task_memory.h"
#include "platform/tick_count.h"
#include "platform/volume_api.h"
#include "platform/win32/drive_type.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"
#include "tests/platform/win32/win32_fixture.h"

namespace korven::platform {
namespace {

TEST(Win32Errors, LastErrorsAndTheirTexts) {
  set_last_error(kErrorSharingViolation);
  EXPECT_EQ(last_error(), kErrorSharingViolation);
  // A known code's raw text ends in "\r\n", while a code the system has no text for, here
  // 0x2FFFFFFF, gives no text at all.
  std::optional<std::u16string> text = format_system_message(kErrorSharingViolation);
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), 2u);
  EXPECT_TRUE(text->ends_with(u"\r\n"));
  EXPECT_FALSE(format_system_message(0x2FFFFFFFu));

  set_last_error(kErrorAccessDenied);
  // throw_last_error puts the pending code into the system_error and joins the prefix and
  // system_error_text with ": ".
  try {
    throw_last_error("cannot open member");
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), 5);
    EXPECT_EQ(e.what(), "cannot open member: " + utf16_to_utf8(system_error_text(5)));
  }
}

// Every error text is the system's, trimmed, through one function: the system_error of a failed
// call and the inventory's record say the same for one number, also for numbers the Linux
// stand-in has no text for.
TEST(Win32Errors, TextsComeFromTheSystemForEveryNumber) {
  // For each code, system_error_text is the raw system text with trailing spaces and line ends
  // cut, or "Windows error " plus the decimal number when the system has none. win_error_text and
  // windows_category().message must give the same text in UTF-8.
  for (uint32_t code : {5u, 23u, 33u, 50u, 193u, 225u, 740u, 1224u, 1260u}) {
    SCOPED_TRACE(code);
    std::optional<std::u16string> raw = format_system_message(code);
    const std::u16string text = system_error_text(code);
    if (raw) {
      EXPECT_TRUE(raw->starts_with(text));
      EXPECT_FALSE(text.ends_with(u" ") || text.ends_with(u"\n") || text.ends_with(u"\r"));
    } else {
      EXPECT_EQ(text, u"Windows error " + utf8_to_utf16(std::to_string(code)));
    }
    EXPECT_EQ(win_error_text(code), utf16_to_utf8(text));
    EXPECT_EQ(windows_category().message(static_cast<int>(code)), utf16_to_utf8(text));
  }
  // Inserts stay as the system writes them.
  EXPECT_EQ(system_error_text(193), u"Bad EXE format for %1.");
  // 0x2FFFFFFF is 805306367 in decimal, the number the fallback text shows.
  EXPECT_EQ(system_error_text(0x2FFFFFFFu), u"Windows error 805306367");
  EXPECT_EQ(win_error_text(0x2FFFFFFFu), "Windows error 805306367");
}

TEST(Win32Errors, AStartOfAFileThatIsNoProgramReportsTheSystemText) {
  // The fresh folder lets CREATE_NEW succeed. The file gets the 15 bytes of one text line, so it
  // has an .exe name but is no program.
  test::Win32TempFolder dir;
  const std::u16string tool = dir / u"korvenctl.exe";
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(tool.c_str()), GENERIC_WRITE, 0,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "not a program\r\n", 15, &written, nullptr));
  CloseHandle(file);
  StartupInfo startup;
  ProcessInformation info;
  ASSERT_FALSE(
      create_process(tool, u"korvenctl.exe", false, kCreateNoWindow, nullptr, startup, info));
  // The start fails with 193, and the thrown message carries that code's system text with its
  // insert untouched.
  ASSERT_EQ(last_error(), 193u);
  try {
    throw_last_error("cannot start Korven tool");
  } catch (const std::system_error& e) {
    EXPECT_STREQ(e.what(), "cannot start Korven tool: Bad EXE format for %1.");
  }
}

// DRIVE_UNKNOWN is a drive that is there: not free for a mount, present for the readiness wait.
TEST(Win32Drives, EveryTypeButNoRootIsInUse) {
  struct Case {
    uint32_t type;
    bool in_use;
  };
  // Each case pairs a drive type with the drive_in_use answer; only kDriveNoRootDir means the
  // letter is free.
  for (const Case c :
       {Case{kDriveUnknown, true}, Case{kDriveNoRootDir, false}, Case{kDriveRemovable, true},
        Case{kDriveFixed, true}, Case{4, true}, Case{5, true}, Case{6, true}}) {
    SCOPED_TRACE(c.type);
    std::u16string asked;
    // The hook replaces the real drive-type query and records the root asked for, showing that
    // drive_in_use builds "Q:\\" from the letter.
    win32::set_drive_type_for_testing([&](std::u16string_view root) {
      asked = root;
      return c.type;
    });
    EXPECT_EQ(drive_in_use(u'Q'), c.in_use);
    EXPECT_EQ(asked, u"Q:\\");
  }
  // Removing the hook brings back the real query, under which C: is in use.
  win32::set_drive_type_for_testing(nullptr);
  EXPECT_TRUE(drive_in_use(u'C'));
}

TEST(Win32TaskMemory, BlocksComeAndGoThroughTheTaskAllocator) {
  void* block = task_memory_alloc(100);
  ASSERT_NE(block, nullptr);
  // Filling all 100 bytes shows the whole block is usable; freeing nullptr is accepted.
  std::memset(block, 0xA5, 100);
  task_memory_free(block);
  task_memory_free(nullptr);
}

TEST(Win32Module, NamesTheProgramAndTheSystemFolder) {
  // last_error's address lies in this test program, so the module found is the program itself,
  // whose file name ends in ".exe".
  std::optional<ModuleHandle> module =
      module_from_address(reinterpret_cast<const void*>(&last_error));
  ASSERT_TRUE(module);
  char16_t name[1024];
  const size_t n = module_file_name(*module, name, 1024);
  ASSERT_GT(n, 0u);
  // A result below the buffer size means the name was not cut short.
  ASSERT_LT(n, 1024u);
  const std::u16string path(name, n);
  EXPECT_TRUE(is_absolute(path));
  EXPECT_TRUE(equal_ignore_case(path.substr(path.size() - 4), u".exe"));
  // A buffer too small takes what fits and says so.
  char16_t small[4];
  // A 4-unit buffer returns the buffer size, 4, with three units of the name and a null.
  EXPECT_EQ(module_file_name(*module, small, 4), 4u);
  EXPECT_EQ(small[3], u'\0');

  char16_t system[512];
  const size_t length = system_directory(system, 512);
  ASSERT_GT(length, 0u);
  EXPECT_TRUE(equal_ignore_case(filename(std::u16string(system, length)), u"system32"));
  // With room, system_directory returns the length without the null; with too little room it
  // returns the size needed including it, so length + 1.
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
  // The override fixes tick_count_ms at 12345; clearing it with nullopt brings back the real
  // count, which must not have gone below before.
  set_tick_count_for_testing(12345);
  EXPECT_EQ(tick_count_ms(), 12345u);
  set_tick_count_for_testing(std::nullopt);
  EXPECT_GE(tick_count_ms(), before);

  // Even at speed 1000, steady_clock_ms must advance by at least the 2000 ms slept. The speed is
  // reset to 1 before the test ends.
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
  // A 4-unit buffer cannot hold a volume name, so the search is invalid and reports
  // kErrorFilenameExcedRange.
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
  // needed counts the units of the path list including its final null. The 1-unit buffer is tried
  // only when more than 2 units are needed, and must fail with kErrorMoreData.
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
  // A default DeviceHandle is not open, so the call fails with kErrorInvalidHandle.
  EXPECT_FALSE(device_io_control(none, disk_ioctl::kGetLengthInfo, nullptr, 0, out, 64, &returned));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);

  // Opened only to be looked at: queries that need no access answer, others are refused.
  DeviceHandle c = open_device(u"\\\\.\\C:", 0, kFileShareRead | kFileShareWrite, 0);
  ASSERT_TRUE(c.valid()) << last_error();
  // The extents answer fills exactly kSingleExtentSize bytes. The length query is denied, and a
  // negative file pointer is refused with kErrorInvalidParameter.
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
