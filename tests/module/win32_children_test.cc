// The module's mount program as a Windows host program sees it: a copy of the module in a
// folder of its own, with the stand-in sibling programs beside it, loaded with LoadLibraryW. The
// drive the mount program makes is a drive of the Wine prefix, which this test owns.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/utf.h"
#include "tests/module/loaded_module.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win32/wine_drive.h"

namespace {

using namespace korven::test::exports;

// A file the build names by its host path, as this program reaches it (the host's root is Z:).
std::u16string built(const char* host_path) {
  return korven::test::z_path(std::string("Z:") + host_path);
}

UINT drive_type(wchar_t letter) {
  const wchar_t root[] = {letter, L':', L'\\', L'\0'};
  return GetDriveTypeW(root);
}

class ModuleMount : public korven::test::LoadedModule {
 protected:
  void SetUp() override {
    if (!korven::test::wine_dosdevices()) GTEST_SKIP() << "drives are made only in a Wine prefix";
    korven::test::unlink_wine_drive(u'X');
    std::filesystem::create_directories(dir_.host("module"));
    std::filesystem::create_directories(dir_.host("mounted"));
    ASSERT_TRUE(copy(built(KORVEN_MODULE_FILE), dir_.win("module\\korven-gui-native.dll")));
    for (const char* name : {"korvenctl.exe", "korven-mount.exe"}) {
      ASSERT_TRUE(copy(built(KORVEN_FAKE_SIBLING), dir_.win(std::string("module\\") + name)));
    }
    load(korven::utf16_to_utf8(dir_.win("module\\korven-gui-native.dll")));
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (mount_program_ != nullptr) {
      TerminateProcess(mount_program_, 1);
      WaitForSingleObject(mount_program_, 5000);
      CloseHandle(mount_program_);
    }
    unsetenv("KORVEN_FAKE_KORVEN_MOUNT");
    korven::test::unlink_wine_drive(u'X');
    LoadedModule::TearDown();
  }

  static bool copy(const std::u16string& from, const std::u16string& to) {
    return CopyFileW(reinterpret_cast<const wchar_t*>(from.c_str()),
                     reinterpret_cast<const wchar_t*>(to.c_str()), FALSE) != 0;
  }

  korven::test::TempDir dir_;
  HANDLE mount_program_ = nullptr;
};

TEST_F(ModuleMount, MountHandsOverThePasswordAndUnmountEndsTheProgramThroughItsEvent) {
  const std::u16string member = dir_.win("a.img");
  const char16_t* members[] = {member.c_str()};
  const uint64_t sizes[] = {384ull << 20};
  const std::u16string password = u"correct horse";
  ASSERT_EQ(call([&](char** out) {
              return symbol<Format>("korven_bridge_format_v6")(
                  members, sizes, 1, password.c_str(), static_cast<uint32_t>(password.size()), out);
            }).first,
            0);
  const std::u16string config = dir_.win("pool.json");
  ASSERT_EQ(call([&](char** out) {
              return symbol<Save>("korven_bridge_save_config")(config.c_str(), u'X', members, 1, 1,
                                                               out);
            }).first,
            0);

  const std::string record = dir_.host("record");
  const std::string received = dir_.host("password");
  setenv("KORVEN_FAKE_KORVEN_MOUNT",
         ("record:" + record + "\npassword\npasswordfile:" + received +
          "\nevent\ndrive:" + dir_.host("mounted") + "\nserve")
             .c_str(),
         1);
  ASSERT_EQ(drive_type(L'X'), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  const auto mounted = call([&](char** out) {
    return symbol<Mount>("korven_bridge_mount_config")(config.c_str(), u'X', members, 1, 1,
                                                       password.c_str(),
                                                       static_cast<uint32_t>(password.size()), out);
  });
  ASSERT_EQ(mounted, std::make_pair(0, std::string("{\"drive\":\"X:\",\"mounted\":true}")));

  // The program got the password, and the drive is there: a file made on it is in the folder.
  EXPECT_EQ(korven::test::read_host_file(received), "correct horse");
  EXPECT_EQ(drive_type(L'X'), static_cast<UINT>(DRIVE_FIXED));
  korven::test::write_host_file("X:\\made-on-x.txt", "on X");
  EXPECT_EQ(korven::test::read_host_file(dir_.host("mounted/made-on-x.txt")), "on X");
  EXPECT_EQ(call([&](char** out) { return symbol<List>("korven_bridge_mounts")(out); }),
            std::make_pair(0, std::string("{\"mountedDrives\":[\"X:\"]}")));

  const std::string pid_line = korven::test::read_host_file(record).substr(0, 64);
  ASSERT_TRUE(pid_line.starts_with("pid ")) << pid_line;
  mount_program_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                               FALSE, static_cast<DWORD>(std::stoul(pid_line.substr(4))));
  ASSERT_NE(mount_program_, nullptr);

  EXPECT_EQ(call([&](char** out) { return symbol<Drive>("korven_bridge_unmount")(u'X', out); }),
            std::make_pair(0, std::string("{\"drive\":\"X:\",\"mounted\":false}")));
  // The event ended the program, which took its drive with it.
  ASSERT_EQ(WaitForSingleObject(mount_program_, 10000), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(mount_program_, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(drive_type(L'X'), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(call([&](char** out) { return symbol<List>("korven_bridge_mounts")(out); }),
            std::make_pair(0, std::string("{\"mountedDrives\":[]}")));
}

}  // namespace
