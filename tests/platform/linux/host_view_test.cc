#include "platform/host_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host_root.h"
#include "platform/linux/system_roots.h"
#include "platform/linux/volume_table.h"
#include "platform/system_directory.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

namespace fs = std::filesystem;
using korven::test::FakeMachine;
using korven::test::TempDir;

// Points one drive letter (lower case) of the host root's table at a host folder, replacing
// what the entry was.
void link_drive(const TempDir& tmp, char letter, const std::string& target) {
  const std::string entry = tmp.host_root() + "/dosdevices/" + std::string(1, letter) + ":";
  fs::remove(entry);
  fs::create_directory_symlink(target, entry);
}

std::string mapped(std::u16string_view path) {
  return to_host_path(path).value_or("(none)");
}

// A drive the call found stays what it was for the whole call, even when its entry is changed
// meanwhile; a drive the call has not found is looked up again, so one that appears while a
// mount waits for it is seen at once, by letter and by host path alike.
TEST(HostViewTest, DrivesFoundAreHeldAndMissingOnesAreLookedUpAgain) {
  TempDir tmp;
  FakeMachine machine(tmp);
  for (const char* name : {"a", "b", "e"}) fs::create_directory(tmp.host(name));
  machine.set_drives({{'c', tmp.host("a")}});
  {
    const HostViewScope call;
    EXPECT_EQ(mapped(u"C:\\f"), tmp.host("a") + "/f");
    EXPECT_EQ(to_windows_path(tmp.host("a") + "/x"), u"C:\\x");
    EXPECT_FALSE(drive_in_use(u'D'));
    EXPECT_EQ(to_windows_path(tmp.host("e") + "/x"), std::nullopt);

    link_drive(tmp, 'c', tmp.host("b"));
    link_drive(tmp, 'd', tmp.host("b"));
    link_drive(tmp, 'e', tmp.host("e"));
    EXPECT_EQ(mapped(u"C:\\f"), tmp.host("a") + "/f");
    EXPECT_TRUE(drive_in_use(u'D'));
    EXPECT_EQ(mapped(u"d:\\f"), tmp.host("b") + "/f");
    EXPECT_EQ(to_windows_path(tmp.host("e") + "/x"), u"E:\\x");
    {
      // An inner scope shares the call's view and leaves it held when it ends.
      const HostViewScope inner;
      EXPECT_EQ(mapped(u"C:\\f"), tmp.host("a") + "/f");
    }
    EXPECT_EQ(mapped(u"C:\\f"), tmp.host("a") + "/f");
  }
  // The next call reads the host again.
  EXPECT_EQ(mapped(u"C:\\f"), tmp.host("b") + "/f");
}

// The host root is checked once for the call: the variable changed during it takes effect at
// the next call, as would a folder put in the checked one's place.
TEST(HostViewTest, HostRootAndSystemFoldersAreHeldForTheCall) {
  TempDir tmp;
  FakeMachine machine(tmp);
  const std::string other = tmp.host("other-root");
  fs::create_directory(other);
  fs::permissions(other, fs::perms::owner_all);
  const std::string old_sys = sys_root();
  auto system_folder = [] {
    char16_t buffer[1024];
    const size_t length = system_directory(buffer, 1024);
    return std::u16string(buffer, length < 1024 ? length : 0);
  };
  const std::u16string old_system = system_folder();
  {
    const HostViewScope call;
    EXPECT_EQ(host_root(), tmp.host_root());
    EXPECT_EQ(sys_root(), old_sys);
    setenv("KORVEN_HOST_ROOT", other.c_str(), 1);
    EXPECT_EQ(host_root(), tmp.host_root());
    EXPECT_EQ(sys_root(), old_sys);
    // The system folder (where the partition helper's shell is found) is the held root's too.
    EXPECT_EQ(system_folder(), old_system);
  }
  EXPECT_EQ(host_root(), other);
  EXPECT_EQ(sys_root(), "/sys");
}

// The volume table is read at the call's first need and answers the whole call; the next call
// sees the disk added meanwhile.
TEST(HostViewTest, VolumeTableIsReadOncePerCall) {
  TempDir tmp;
  FakeMachine machine(tmp);
  auto count = [] {
    const auto table = read_volume_table();
    return table ? table->volumes.size() : size_t{0};
  };
  {
    const HostViewScope call;
    EXPECT_EQ(count(), 1u);
    machine.add_disk("vdb", 253, 16, 1ull << 30);
    EXPECT_EQ(count(), 1u);
  }
  EXPECT_EQ(count(), 2u);
}

}  // namespace
}  // namespace korven::platform
