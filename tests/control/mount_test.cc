/*
 * Tests mounting and unmounting a pool through scripted tool programs: the fixture's set_script
 * tells the fake mount and validation programs how to behave, and recorded() reads back the
 * arguments, environment and inherited handles the mount program saw. A mount refuses several
 * things without starting the mount program, which the tests show by its record file never
 * appearing: a config that differs from the one shown, a wrong or unneeded password, a taken drive
 * and a failing validation tool. A started mount must create a per-drive named event and present
 * the drive before a time limit, and unmount works through that same event. Some tests shrink the
 * clock with fast_clock so that these limits run out quickly.
 */
#include "control/mount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/utf.h"
#include "config/mount_config_writer.h"
#include "control/config_match.h"
#include "control/drive_letter.h"
#include "control/mount_environment.h"
#include "control/mount_event.h"
#include "control/pool_password.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/win_path.h"
#include "tests/support/control/mount_fixture.h"

namespace korven {
namespace {

using test::secure;

// Gives the shared mount fixture this suite's name; the tests start from its config_, config_path_
// and folder dir_.
class Mount : public test::MountTest {};

TEST_F(Mount, MountsWithoutPasswordAndUnmounts) {
  const std::string record = dir_.host("record");
  // Under serving_mount the mount program writes what it received into record and stays mounted,
  // so the checks below can read it back with recorded().
  set_script("KORVEN_MOUNT", serving_mount(false, record));
  MountConfig shown = config_;
  shown.drive = u'x';  // the shown letter is compared upper-cased
  // The probe exists across the mount so that reached_a_child can tell whether the started child
  // got hold of it; it must not have.
  test::InheritanceProbe probe;
  mount_pool(config_path_, shown, nullptr);
  EXPECT_FALSE(probe.reached_a_child());

  // The event is looked up by a lower-case letter and the drive root by an upper-case one; both
  // exist only once the program is ready.
  EXPECT_TRUE(mount_event_exists(u'x'));
  EXPECT_TRUE(drive_root_is_present(u'X'));
  // Without a password the command line is the program path, the format flag, the pool name, the
  // upper-cased drive with a colon, then each member in order; no inherited handle is recorded.
  const std::vector<std::string> expected_args = {
      utf16_to_utf8(dir_.win("module/korven-mount.exe")),
      "--named-images-v6",
      "Pool",
      "X:",
      utf16_to_utf8(config_.members[0]),
  };
  EXPECT_EQ(recorded(record, "arg"), expected_args);
  EXPECT_TRUE(recorded(record, "handle").empty());

  // A second mount of the same drive is refused because the drive's event already exists.
  EXPECT_EQ(message_of_mount(config_, nullptr), "drive already has a managed Korven mount");

  // Unmounting with a lower-case letter removes the event and the drive root, since letters are
  // upper-cased before use.
  unmount_drive(u'x');
  EXPECT_FALSE(mount_event_exists(u'X'));
  EXPECT_FALSE(drive_root_is_present(u'X'));
}

TEST_F(Mount, HandsThePasswordOverTheOnlyInheritedHandle) {
  config_.members = {make_image("secret.img", true)};
  config_.require_encrypted = true;
  config_path_ = write_config(config_);
  const std::string record = dir_.host("record");
  const std::string received = dir_.host("password");
  // The script first reads the password from its handle into received, then behaves like a serving
  // mount.
  set_script("KORVEN_MOUNT",
             "password\npasswordfile:" + received + "\n" + serving_mount(false, record));
  SecureString password = secure("correct horse");
  test::InheritanceProbe probe;
  mount_pool(config_path_, config_, &password);
  EXPECT_FALSE(probe.reached_a_child());

  EXPECT_EQ(test::read_file_or_empty(received), "correct horse");
  std::vector<std::string> args = recorded(record, "arg");
  // With a password, --password-handle and the handle value go right after the program path; that
  // handle must be the only one recorded as inherited, and the remaining arguments keep the
  // no-password form.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[1], "--password-handle");
  EXPECT_EQ(recorded(record, "handle"), std::vector<std::string>{args[2]});
  EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()),
            (std::vector<std::string>{"--named-images-v6", "Pool",
                                      "X:", utf16_to_utf8(config_.members[0])}));
  unmount_drive(u'X');
}

TEST_F(Mount, ReportsHowTheMountProgramEnded) {
  // The first case reads the password and yields the password or header message; the others end
  // before becoming ready and report the program's exit code, a crash included.
  struct Case {
    bool encrypted;
    std::string actions;
    std::string message;
  } cases[] = {
      {true, "password\nexpect:other\nevent", "invalid Korven password or encrypted header"},
      {false, "exit:5", "Korven mount exited before becoming ready (exit 5)"},
      {true, "password\nexit:2", "Korven mount exited before becoming ready (exit 2)"},
      {false, "crash", "Korven mount exited before becoming ready (exit -1073741819)"},
  };
  const std::u16string plain = config_.members[0];
  const std::u16string secret = make_image("secret.img", true);
  for (const Case& c : cases) {
    // The config file is rewritten each round so that the reread at mount time matches the config
    // passed in and no change is reported.
    config_.members = {c.encrypted ? secret : plain};
    config_path_ = write_config(config_);
    set_script("KORVEN_MOUNT", c.actions);
    SecureString password = secure("pw");
    EXPECT_EQ(message_of_mount(config_, c.encrypted ? &password : nullptr), c.message) << c.actions;
  }
}

TEST_F(Mount, RefusesAConfigThatFailsTheToolWithItsOutput) {
  const std::string record = dir_.host("record");
  // The validation tool prints raw bytes from the escapes and fails; its output follows a fixed
  // prefix as UTF-8, and the mount program never starts.
  set_script("KORVENCTL", "out:member \\xc3\\xa9 is missing\nexit:1");
  set_script("KORVEN_MOUNT", "record:" + record);
  EXPECT_EQ(message_of_mount(config_, nullptr),
            "configured member validation failed: member \xC3\xA9 is missing");
  EXPECT_FALSE(test::host_exists(record));
}

TEST_F(Mount, RefusesAConfigThatChangedSinceItWasShown) {
  const std::u16string other = make_image("other.img", false);
  MountConfig two = config_;
  two.members.push_back(other);
  const std::string changed = "mount config changed since it was shown; reload and review it";
  // Turns the check's result into text: "ok" or the thrown message.
  auto outcome = [&](const MountConfig& reread, const MountConfig& shown) -> std::string {
    try {
      check_config_matches_shown(reread, shown, config_path_);
      return "ok";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  auto with = [&](auto change) {
    MountConfig c = config_;
    change(c);
    return c;
  };
  // A change of drive, name, required encryption, member count, either way round, or member order
  // is each reported as a change.
  EXPECT_EQ(outcome(config_, with([](MountConfig& c) { c.drive = u'Y'; })), changed);
  EXPECT_EQ(outcome(config_, with([](MountConfig& c) { c.name = u"pool"; })), changed);
  EXPECT_EQ(outcome(config_, with([](MountConfig& c) { c.require_encrypted = true; })), changed);
  EXPECT_EQ(outcome(config_, two), changed);
  EXPECT_EQ(outcome(two, config_), changed);
  EXPECT_EQ(outcome(config_, with([&](MountConfig& c) { c.members = {other}; })), changed);
  MountConfig reordered = two;
  std::swap(reordered.members[0], reordered.members[1]);
  EXPECT_EQ(outcome(two, reordered), changed);
  // A shown drive that is not a letter is an argument error, not a change.
  EXPECT_THROW(check_config_matches_shown(config_, with([](MountConfig& c) { c.drive = u'1'; }),
                                          config_path_),
               std::invalid_argument);

  // The same file, written otherwise.
  EXPECT_EQ(outcome(config_, with([](MountConfig& c) { c.drive = u'x'; })), "ok");
  // A bare file name and a full path differing only in case both match the member; the replace
  // swaps the last nine units, the file name, for an upper-cased one.
  EXPECT_EQ(outcome(config_, with([](MountConfig& c) { c.members = {u"PLAIN.img"}; })), "ok");
  std::u16string upper = config_.members[0];
  upper.replace(upper.size() - 9, 9, u"PLAIN.IMG");
  EXPECT_EQ(outcome(config_, with([&](MountConfig& c) { c.members = {upper}; })), "ok");

  // Through a mount: the file changed before the first read, and while the tool ran.
  EXPECT_EQ(message_of_mount(with([](MountConfig& c) { c.name = u"Other"; }), nullptr), changed);
  // The validation tool's script copies an edited config over pool.json, so the reread after the
  // tool ran finds a new name and the mount stops before the mount program starts.
  const std::string record = dir_.host("record");
  const std::string edited = dir_.host("edited.json");
  MountConfig renamed = config_;
  renamed.name = u"Renamed";
  write_mount_config(renamed, dir_.win("edited.json"));
  set_script("KORVENCTL", "copy:" + edited + " " + dir_.host("pool.json"));
  set_script("KORVEN_MOUNT", "record:" + record);
  EXPECT_EQ(message_of_mount(config_, nullptr), changed);
  EXPECT_FALSE(test::host_exists(record));
}

TEST_F(Mount, ChecksThePasswordAgainstThePool) {
  SecureString empty = secure("");
  SecureString some = secure("pw");
  MountConfig secret = config_;
  secret.members = {make_image("secret.img", true)};
  MountConfig required = config_;
  required.require_encrypted = true;

  auto message = [](const MountConfig& config, const SecureString* password) -> std::string {
    try {
      check_password(config, password);
      return "ok";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  // Null and empty passwords both count as missing for an encrypted pool, yet an empty one is
  // still a supplied password for a plain pool.
  EXPECT_EQ(message(secret, nullptr), "encrypted pool requires its password");
  EXPECT_EQ(message(secret, &empty), "encrypted pool requires its password");
  EXPECT_EQ(message(secret, &some), "ok");
  EXPECT_EQ(message(config_, &empty), "password supplied for an unencrypted pool");
  EXPECT_EQ(message(config_, nullptr), "ok");
  // require_encrypted is checked against the members: the plain pool with the flag set is refused.
  EXPECT_EQ(message(required, nullptr), "this mount config requires an encrypted pool");
  EXPECT_EQ(message(MountConfig{}, nullptr), "mount config has no members");
  EXPECT_TRUE(pool_is_encrypted(secret));

  // Through the mount, before anything is started.
  EXPECT_EQ(message_of_mount(config_, &some), "password supplied for an unencrypted pool");
}

TEST_F(Mount, RefusesAPasswordTooLongToHandOverBeforeStarting) {
  // A pool formatted before format refused such passwords still verifies: the check of the
  // password against the pool takes it. Only the mount, which must hand it over, refuses.
  config_.members = {make_image("secret.img", true)};
  config_.require_encrypted = true;
  config_path_ = write_config(config_);
  const std::string record = dir_.host("record");
  set_script("KORVEN_MOUNT", "record:" + record);
  // 4097 ASCII characters are 4097 UTF-8 bytes, one over the 4096 the mount can hand over.
  SecureString too_long = secure(std::string(4097, 'p'));
  EXPECT_NO_THROW(check_password(config_, &too_long));
  EXPECT_EQ(message_of_mount(config_, &too_long),
            "Korven password must be at most 4096 UTF-8 bytes");
  EXPECT_FALSE(test::host_exists(record));
}

TEST_F(Mount, RefusesADriveThatIsTaken) {
  // Holding the drive's event makes the drive look like a managed mount; it is closed before the
  // next case so only the occupied letter remains.
  platform::Handle event = platform::create_event(u"Local\\Korven.Mount.X");
  ASSERT_NE(event, platform::kInvalidHandle);
  EXPECT_EQ(message_of_mount(config_, nullptr), "drive already has a managed Korven mount");
  platform::close_handle(event);

  // link_drive occupies X with an ordinary folder, which gets a different message from a managed
  // mount.
  link_drive('x', dir_.host());
  EXPECT_EQ(message_of_mount(config_, nullptr), "drive letter is already occupied");
}

TEST_F(Mount, StopsAMountProgramThatNeverBecomesReady) {
  // Slow enough that the tool's run before the mount, whose 30 s also shrink, fits on a busy
  // machine: one second.
  fast_clock(30);
  // The program creates its event but never presents the drive, so the mount waits out the limit
  // and ends the program.
  set_script("KORVEN_MOUNT", "event\nhang");
  EXPECT_EQ(message_of_mount(config_, nullptr),
            "Korven mount did not become ready within 10 seconds");
  // The terminated program took its event with it.
  for (int i = 0; i < 1000 && mount_event_exists(u'X'); ++i) platform::sleep_ms(1);
  EXPECT_FALSE(mount_event_exists(u'X'));
}

TEST_F(Mount, PutsTheDriverFolderFirstOnPathWhenItExists) {
  const std::string record = dir_.host("record");
  // PATH may be unset; an empty string then takes its place in the expected entry.
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  set_script("KORVEN_MOUNT", serving_mount(false, record));
  mount_pool(config_path_, config_, nullptr);
  std::vector<std::string> env = recorded(record, "env");
  // Without the driver folder the child receives PATH unchanged.
  EXPECT_NE(std::find(env.begin(), env.end(), "PATH=" + old_path), env.end());
  unmount_drive(u'X');

  // Once the folder exists it is put in front of the old value under the name Path, and no PATH
  // entry is left beside it.
  make_driver_folder();
  mount_pool(config_path_, config_, nullptr);
  env = recorded(record, "env");
  EXPECT_NE(
      std::find(env.begin(), env.end(), "Path=C:\\Program Files (x86)\\WinFsp\\bin;" + old_path),
      env.end());
  EXPECT_TRUE(std::none_of(env.begin(), env.end(),
                           [](const std::string& e) { return e.starts_with("PATH="); }));
  unmount_drive(u'X');
}

TEST(MountEnvironment, ReplacesEveryPathEntryOrAddsOneAndSorts) {
  const char* saved = std::getenv("PATH");
  const std::string old_path = saved != nullptr ? saved : "";
  // Linux keeps a variable whose name differs from PATH only in case beside it; Windows keeps
  // one variable per name ignoring case, where "pAtH" would replace PATH.
#ifdef _WIN32
  constexpr bool kSecondPath = false;
#else
  constexpr bool kSecondPath = true;
#endif
  // pAtH becomes a second variable only where names are case-sensitive.
  if (kSecondPath) setenv("pAtH", "second", 1);
  std::u16string block = mount_environment_block(u"D:\\drv");
  std::vector<std::u16string> entries;
  // The block is a run of NUL-terminated name=value entries closed by an extra NUL, so the loop
  // stops at the first empty entry.
  for (size_t at = 0; block[at] != u'\0'; at = block.find(u'\0', at) + 1) {
    entries.push_back(block.substr(at, block.find(u'\0', at) - at));
  }
  // The last two units are the final entry's terminator and the block's own.
  EXPECT_EQ(block.substr(block.size() - 2), std::u16string(2, u'\0'));
  if (kSecondPath) {
    // Each case variant of PATH gets the folder in front and is renamed Path.
    EXPECT_NE(std::find(entries.begin(), entries.end(), u"Path=D:\\drv;second"), entries.end());
  }
  EXPECT_NE(std::find(entries.begin(), entries.end(), u"Path=D:\\drv;" + utf8_to_utf16(old_path)),
            entries.end());
  // Entries must be in ordinal order ignoring case.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](auto& a, auto& b) {
    return platform::compare_ordinal_ignore_case(a, b) < 0;
  }));
  if (kSecondPath) unsetenv("pAtH");

  // With PATH removed, an entry holding only the folder is added; PATH is restored at once so
  // later tests see it.
  unsetenv("PATH");
  block = mount_environment_block(u"D:\\drv");
  setenv("PATH", old_path.c_str(), 1);
  // The search includes the NULs on both sides so it matches a whole entry: one NUL, eleven units
  // of text, one NUL, 13 in all.
  EXPECT_NE(block.find(std::u16string(u"\0Path=D:\\drv\0", 13)), std::u16string::npos);
}

TEST_F(Mount, UnmountNeedsAMountThatAnswers) {
  EXPECT_EQ(
      [] {
        try {
          // No event exists for q, so unmount reports that there is no mount; a non-letter throws
          // an argument error instead.
          unmount_drive(u'q');
        } catch (const std::runtime_error& e) {
          return std::string(e.what());
        }
        return std::string();
      }(),
      "no managed Korven mount on this drive");
  EXPECT_THROW(unmount_drive(u'1'), std::invalid_argument);

  const std::string record = dir_.host("record");
  records_to_kill_.push_back(record);
  // This program creates its event, presents mounted_folder_ as the drive, then ignores the
  // unmount request.
  set_script("KORVEN_MOUNT", "record:" + record + "\nevent\ndrive:" + mounted_folder_ + "\nhang");
  mount_pool(config_path_, config_, nullptr);
  // The clock is shrunk only after the mount, so only the unmount wait runs fast.
  fast_clock();
  try {
    unmount_drive(u'X');
    ADD_FAILURE() << "unmount finished";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Korven unmount did not finish within 10 seconds");
  }
  EXPECT_TRUE(mount_event_exists(u'X'));  // the program was not touched
}

TEST_F(Mount, EventNamesUseTheUpperCaseLetter) {
  // The name uses the upper-cased letter, so either case finds the same event; '[' follows 'Z' and
  // is refused as an argument error.
  EXPECT_EQ(mount_event_name(u'q'), u"Local\\Korven.Mount.Q");
  platform::Handle event = platform::create_event(u"Local\\Korven.Mount.Q");
  EXPECT_TRUE(mount_event_exists(u'q'));
  platform::close_handle(event);
  EXPECT_FALSE(mount_event_exists(u'q'));
  EXPECT_THROW(mount_event_exists(u'['), std::invalid_argument);
}

}  // namespace
}  // namespace korven
