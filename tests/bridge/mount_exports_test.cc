#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge_test_util.h"
#include "config/mount_config_writer.h"
#include "control/mount_event.h"
#include "tests/support/control/mount_fixture.h"

namespace korven {
namespace {

using test::Answer;
using test::call_export;
using test::error_document;
using test::error_document_escaped;
using test::thrown_message;

// The control fixture: a module folder with the fake sibling programs, a drive table, a plain
// one-member pool and its config "pool.json" for drive X named "Pool".
class MountExports : public test::MountTest {
 protected:
  Answer mount(uint32_t drive, const std::vector<std::u16string>& members,
               const char16_t* password = nullptr, uint32_t password_length = 0) {
    std::vector<const char16_t*> pointers;
    for (const auto& m : members) pointers.push_back(m.c_str());
    return call_export([&](char** out) {
      return korven_bridge_mount_config(config_path_.c_str(), drive,
                                        pointers.empty() ? nullptr : pointers.data(),
                                        static_cast<uint32_t>(pointers.size()),
                                        config_.require_encrypted, password, password_length, out);
    });
  }
  Answer mount_named(const char16_t* name, uint32_t drive) {
    std::vector<const char16_t*> pointers;
    for (const auto& m : config_.members) pointers.push_back(m.c_str());
    return call_export([&](char** out) {
      return korven_bridge_mount_named_config(config_path_.c_str(), name, drive, pointers.data(),
                                              static_cast<uint32_t>(pointers.size()),
                                              config_.require_encrypted, nullptr, 0, out);
    });
  }
  Answer mounts() {
    return call_export([](char** out) { return korven_bridge_mounts(out); });
  }
  Answer unmount(uint32_t drive) {
    return call_export([&](char** out) { return korven_bridge_unmount(drive, out); });
  }
};

TEST_F(MountExports, NullOutParameterDoesNothing) {
  const char16_t* members[] = {config_.members[0].c_str()};
  EXPECT_EQ(
      korven_bridge_mount_config(config_path_.c_str(), u'X', members, 1, 0, nullptr, 0, nullptr),
      1);
  EXPECT_EQ(korven_bridge_mount_named_config(config_path_.c_str(), u"Pool", u'X', members, 1, 0,
                                             nullptr, 0, nullptr),
            1);
  EXPECT_EQ(korven_bridge_unmount(u'X', nullptr), 1);
  EXPECT_EQ(korven_bridge_mounts(nullptr), 1);
  EXPECT_FALSE(mount_event_exists(u'X'));
}

TEST_F(MountExports, MountListAndUnmount) {
  EXPECT_EQ(mounts().document, "{\"mountedDrives\":[]}");

  set_script("KORVEN_MOUNT", serving_mount(false, dir_.host("record")));
  Answer mounted = mount(u'x', config_.members);
  EXPECT_EQ(mounted.code, 0);
  EXPECT_EQ(mounted.document, "{\"drive\":\"X:\",\"mounted\":true}");
  EXPECT_EQ(mounts().document, "{\"mountedDrives\":[\"X:\"]}");

  Answer unmounted = unmount(u'x');
  EXPECT_EQ(unmounted.code, 0);
  EXPECT_EQ(unmounted.document, "{\"drive\":\"X:\",\"mounted\":false}");
  EXPECT_EQ(mounts().document, "{\"mountedDrives\":[]}");
  EXPECT_EQ(unmount(u'X').document, error_document("no managed Korven mount on this drive"));
  EXPECT_EQ(unmount(u'1').document, error_document("drive must be an A-Z letter"));
}

TEST_F(MountExports, NamedMountTakesItsNameFromTheCaller) {
  set_script("KORVEN_MOUNT", serving_mount(false, dir_.host("record")));
  // The name is compared with the file's, not judged by the pool name rules.
  for (const char16_t* other : {u"Other", u"pool", u" Pool", u"Pool."}) {
    EXPECT_EQ(mount_named(other, u'X').document,
              error_document("mount config changed since it was shown; reload and review it"));
  }
  EXPECT_EQ(mount_named(nullptr, u'X').document, error_document("pool name is missing"));
  EXPECT_EQ(mount_named(u"Pool", u'X').document, "{\"drive\":\"X:\",\"mounted\":true}");
  EXPECT_EQ(unmount(u'X').code, 0);
}

TEST_F(MountExports, RefusalsComeInArgumentOrder) {
  const std::string record = dir_.host("record");
  set_script("KORVEN_MOUNT", "record:" + record);

  // The drive is judged before the file is read, and the file before the members.
  test::write_host_file(dir_.host("pool.json"), "{}");
  EXPECT_EQ(mount(u'#', {}).document, error_document("drive must be an A-Z letter"));
  Answer unreadable = mount(u'X', {});
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.document,
            error_document_escaped(thrown_message([&] { read_mount_config(config_path_); })));

  config_path_ = write_config(config_);
  EXPECT_EQ(mount(u'X', {}).document, error_document("member list needs 1 to 16 paths"));
  EXPECT_EQ(mount(u'X', config_.members, u"pw", 0).document,
            error_document("password length is zero"));
  Answer changed = mount(u'X', {config_.members[0], make_image("other.img", false)});
  EXPECT_EQ(changed.document,
            error_document("mount config changed since it was shown; reload and review it"));
  EXPECT_FALSE(test::host_exists(record));  // the mount program never started
}

// The drive table as it stood before the checking tool ran is no answer after it, as it is none
// on Windows: a drive that goes while the tool runs leaves its letter free for the mount.
TEST_F(MountExports, DriveThatGoesWhileTheToolRunsIsFreeForTheMount) {
  link_drive('x', dir_.host());
  set_script("KORVENCTL", "relink:x");
  set_script("KORVEN_MOUNT", serving_mount(false, dir_.host("record")));
  EXPECT_EQ(mount(u'X', config_.members).document, "{\"drive\":\"X:\",\"mounted\":true}");
  unmount(u'X');
}

// The config is read again after the tool has checked it, so that the members mounted are the
// ones the tool checked: when the config's drive is pointed at another folder meanwhile, the
// second read is of the file the drive now shows, as on Windows, and that one says otherwise.
TEST_F(MountExports, ConfigWhoseDriveIsPointedElsewhereWhileTheToolRunsIsRefused) {
  std::filesystem::create_directory(dir_.host("other"));
  MountConfig other = config_;
  other.members = {make_image("other/other.img", false)};
  write_mount_config(other, dir_.win("other/pool.json"));
  link_drive('k', dir_.host());
  config_path_ = u"K:\\pool.json";  // the fixture's config, as K: shows it

  const std::string record = dir_.host("record");
  set_script("KORVENCTL", "relink:k " + dir_.host("other"));
  set_script("KORVEN_MOUNT", "record:" + record);
  EXPECT_EQ(mount(u'X', config_.members).document,
            error_document("mount config changed since it was shown; reload and review it"));
  EXPECT_FALSE(test::host_exists(record));  // the mount program never started
}

}  // namespace
}  // namespace korven
