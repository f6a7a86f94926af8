#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/mount_config_writer.h"
#include "platform/tick_count.h"
#include "platform/win_error.h"
#include "platform/win_system_error.h"
#include "tests/config/config_test_util.h"
#include "tests/support/gcc_false_positive.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::folder_listing;
using test::outcome;

MountConfig config_of(std::vector<std::u16string> members, char16_t drive = u'P') {
  MountConfig config;
  config.drive = drive;
  config.members = std::move(members);
  return config;
}

class WriterTest : public ::testing::Test {
 protected:
  std::string write_outcome(const MountConfig& config, std::u16string_view destination) {
    return outcome([&] { write_mount_config(config, destination); });
  }
  std::u16string destination() { return dir_.win("pool.json"); }
  std::string destination_host() { return dir_.host("pool.json"); }

  test::TempDir dir_;
};

TEST_F(WriterTest, WritesTheFixedLayoutByteForByte) {
  MountConfig config;
  config.drive = u'p';
  config.name = u"Caf\u00E9 Pool";
  config.require_encrypted = false;
  config.members = {dir_.win("a.img"), u"images/b.img", u"Q:\\Other\\c.img",
                    dir_.win() + u"\\sub\\..\\..\\up.img", u"\\\\server\\share\\d.img"};
  write_mount_config(config, destination());
  EXPECT_EQ(test::read_host_file(destination_host()),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"name\": \"Caf\xC3\xA9 Pool\",\n"
            "  \"drive\": \"P:\",\n"
            "  \"require_encrypted\": false,\n"
            "  \"members\": [\n"
            "    \"a.img\",\n"
            "    \"images\\\\b.img\",\n"
            "    \"Q:\\\\Other\\\\c.img\",\n"
            "    \"..\\\\up.img\",\n"
            "    \"\\\\\\\\server\\\\share\\\\d.img\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(folder_listing(dir_.host()), "host-root pool.json");

  // What was written reads back as the same config, members absolute and normal.
  const std::u16string folder = dir_.win();
  const std::u16string parent = folder.substr(0, folder.rfind(u'\\'));
  MountConfig expected = config;
  expected.drive = u'P';
  expected.members = {dir_.win("a.img"), dir_.win("images\\b.img"), u"Q:\\Other\\c.img",
                      parent + u"\\up.img", u"\\\\server\\share\\d.img"};
  const MountConfig read_back = read_mount_config(destination());
  EXPECT_EQ(read_back, expected);

  // Writing what was read gives the same bytes again.
  write_mount_config(read_back, dir_.win("again.json"));
  EXPECT_EQ(test::read_host_file(dir_.host("again.json")),
            test::read_host_file(destination_host()));
}

TEST_F(WriterTest, ReplacesAnExistingFile) {
  test::write_host_file(destination_host(), "old");
  write_mount_config(config_of({u"a.img"}), destination());
  EXPECT_EQ(read_mount_config(destination()).members,
            std::vector<std::u16string>{dir_.win("a.img")});
  EXPECT_EQ(folder_listing(dir_.host()), "host-root pool.json");
}

TEST_F(WriterTest, ConfigJsonStrings) {
  struct Case {
    std::u16string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {u"", "\"\""},
      {u"C:\\Pools\\a.img", "\"C:\\\\Pools\\\\a.img\""},
      {u"say \"hi\"/", "\"say \\\"hi\\\"/\""},
      {u"\t\n\x1F\x7F", "\"\\u0009\\u000a\\u001f\x7F\""},
      {std::u16string(1, u'\0'), "\"\\u0000\""},
      {u"\u00E9\U0001F600", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_config_json_string(out, c.text);
    EXPECT_EQ(out, "x" + c.expected);
  }
  std::string out;
  EXPECT_EQ(outcome([&] { append_config_json_string(out, std::u16string(1, char16_t(0xD800))); }),
            "runtime_error: invalid Unicode text");
}

TEST_F(WriterTest, DestinationRules) {
  const MountConfig config = config_of({u"C:\\Pools\\a.img"});
  EXPECT_EQ(write_outcome(config, u""), "invalid_argument: mount config destination is empty");
  EXPECT_EQ(write_outcome(config, dir_.win() + u"\\"),
            "invalid_argument: mount config destination needs a file name");
  // As the system resolves it, "<dir>\x\.." is the folder itself: a name with no ".json".
  EXPECT_EQ(write_outcome(config, dir_.win() + u"\\x\\.."),
            "invalid_argument: mount config must use a .json file name");
  // A name the system trims is refused by the name rules before its extension is looked at.
  // (The error's text is the system's, which differs between the builds.)
  EXPECT_TRUE(write_outcome(config, dir_.win("pool."))
                  .starts_with("system_error: cannot create temporary mount config: "));
  for (const char* name : {"pool.txt", ".json", "pool.json.bak", "pooljson"}) {
    EXPECT_EQ(write_outcome(config, dir_.win(name)),
              "invalid_argument: mount config must use a .json file name")
        << name;
  }
  EXPECT_EQ(write_outcome(config, dir_.win("pool.JSON")), "ok");
  EXPECT_EQ(write_outcome(config, dir_.win("my.pool.Json")), "ok");
  EXPECT_EQ(folder_listing(dir_.host()), "host-root my.pool.Json pool.JSON");
}

TEST_F(WriterTest, RefusesADestinationThatIsOneOfItsMembers) {
  test::write_host_file(destination_host(), "old");
  test::make_hard_link(destination_host(), dir_.host("linked.img"));
  const std::string aliases = "invalid_argument: mount config destination aliases a member image";
  // The drive is invalid too: the alias is found first.
  for (const std::u16string& member :
       {std::u16string(u"POOL.JSON"), dir_.win() + u"/Pool.json",
        std::u16string(u"x\\..\\pool.json"), dir_.win("linked.img")}) {
    EXPECT_EQ(write_outcome(config_of({u"a.img", member}, u'1'), destination()), aliases);
  }
  EXPECT_EQ(test::read_host_file(destination_host()), "old");
  EXPECT_EQ(folder_listing(dir_.host()), "host-root linked.img pool.json");
}

TEST_F(WriterTest, ConfigRulesInOrder) {
  EXPECT_EQ(write_outcome(config_of({u"a.img"}, u'1'), destination()),
            "invalid_argument: drive must be an A-Z letter");
  EXPECT_EQ(write_outcome(config_of({u"a.img"}, 0), destination()),
            "invalid_argument: drive must be an A-Z letter");
  MountConfig bad_name = config_of({});
  bad_name.name = u"a\"b";
  EXPECT_EQ(write_outcome(bad_name, destination()),
            "invalid_argument: pool name contains a character not allowed in a Windows volume "
            "label");
  EXPECT_EQ(write_outcome(config_of({}), destination()),
            "invalid_argument: mount config needs 1 to 16 members");
  std::vector<std::u16string> seventeen;
  for (int i = 0; i < 17; ++i) {
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict",
                              seventeen.push_back(u"m" + std::u16string(1, u'a' + i) + u".img"));
  }
  EXPECT_EQ(write_outcome(config_of(seventeen), destination()),
            "invalid_argument: mount config needs 1 to 16 members");
  EXPECT_EQ(write_outcome(config_of({std::u16string(u"a") + char16_t(0xDC00)}), destination()),
            "runtime_error: invalid Unicode text");
  EXPECT_EQ(folder_listing(dir_.host()), "host-root");
}

TEST_F(WriterTest, SizeLimitIsOneMebibyteInclusive) {
  // Sixteen members whose lengths add up to a text of exactly 1 MiB.
  auto members_of = [](size_t extra) {
    std::vector<std::u16string> members;
    for (size_t i = 0; i < 16; ++i) {
      size_t length = extra / 16 + (i == 0 ? extra % 16 : 0);
      members.push_back(std::u16string(1, u'a' + i) + std::u16string(length, u'x') + u".img");
    }
    return members;
  };
  write_mount_config(config_of(members_of(0)), destination());
  const size_t fixed = test::read_host_file(destination_host()).size();
  const size_t extra = kMountConfigMaxBytes - fixed;
  EXPECT_EQ(write_outcome(config_of(members_of(extra)), destination()), "ok");
  EXPECT_EQ(test::host_file_size(destination_host()), kMountConfigMaxBytes);
  EXPECT_EQ(write_outcome(config_of(members_of(extra + 1)), destination()),
            "invalid_argument: mount config exceeds 1 MiB limit");
  EXPECT_EQ(test::host_file_size(destination_host()), kMountConfigMaxBytes);
  EXPECT_EQ(folder_listing(dir_.host()), "host-root pool.json");
}

TEST_F(WriterTest, ReadBackRefusalLeavesTheDestinationAlone) {
  test::write_host_file(destination_host(), "old");
  const std::string prefix = "runtime_error: invalid Korven mount config at byte ";
  std::string result = write_outcome(config_of({u"a.img", u"b\tc.img"}), destination());
  EXPECT_TRUE(result.starts_with(prefix) &&
              result.ends_with(": member path contains a control character"))
      << result;
  result = write_outcome(config_of({u"a.img", u"A.IMG"}), destination());
  EXPECT_TRUE(result.starts_with(prefix) && result.ends_with(": duplicate member path")) << result;
  result = write_outcome(config_of({u"D:a.img"}), destination());
  EXPECT_TRUE(result.ends_with(": member path has an incomplete Windows root")) << result;
  EXPECT_EQ(test::read_host_file(destination_host()), "old");
  EXPECT_EQ(folder_listing(dir_.host()), "host-root pool.json");
}

TEST_F(WriterTest, FileSystemFailuresCarryTheWindowsError) {
  try {
    write_mount_config(config_of({u"a.img"}), dir_.win("missing\\pool.json"));
    FAIL() << "wrote into a missing folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(&e.code().category(), &platform::windows_category());
#ifdef _WIN32
    // Windows tells a missing folder from a missing file; the Linux stand-in does not.
    constexpr uint32_t kMissing = platform::kErrorPathNotFound;
#else
    constexpr uint32_t kMissing = platform::kErrorFileNotFound;
#endif
    EXPECT_EQ(e.code().value(), static_cast<int>(kMissing));
    // The text is the system's own on Windows, the stand-in's table entry on Linux.
    EXPECT_EQ(std::string(e.what()),
              "cannot create temporary mount config: " + platform::win_error_text(kMissing));
  }
  // A folder in the destination's place cannot be replaced; the temporary file goes.
  std::filesystem::create_directory(destination_host());
  test::write_host_file(dir_.host("pool.json/inside"), "kept");
  EXPECT_EQ(write_outcome(config_of({u"a.img"}), destination()),
            "system_error: cannot replace mount config: " +
                platform::win_error_text(platform::kErrorAccessDenied));
  EXPECT_EQ(folder_listing(dir_.host()), "host-root pool.json");
  EXPECT_EQ(test::read_host_file(dir_.host("pool.json/inside")), "kept");
}

// A file size limit for the process exists only on Linux.
#ifndef _WIN32
TEST_F(WriterTest, FailedWriteLeavesNoTemporaryFile) {
  test::write_host_file(destination_host(), "old");
  // Files may not grow past 16 bytes for the length of the call; the write then fails.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string result = write_outcome(config_of({u"a.img"}), destination());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_TRUE(result.starts_with("system_error: cannot write Korven mount config: ")) << result;
  EXPECT_EQ(test::read_host_file(destination_host()), "old");
  EXPECT_EQ(folder_listing(dir_.host()), "host-root pool.json");
}
#endif

TEST_F(WriterTest, HundredTakenTemporaryNamesAreReported) {
  struct FixedTick {
    FixedTick() { platform::set_tick_count_for_testing(7); }
    ~FixedTick() { platform::set_tick_count_for_testing(std::nullopt); }
  } fixed_tick;
  test::write_host_file(destination_host(), "old");
  const std::string stem = destination_host() + ".korven-tmp-" + std::to_string(::getpid()) + "-7-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    test::write_host_file(stem + std::to_string(attempt), "taken");
  }
  EXPECT_EQ(write_outcome(config_of({u"a.img"}), destination()),
            "runtime_error: cannot reserve temporary mount config name");
  EXPECT_EQ(test::read_host_file(destination_host()), "old");
  for (int attempt = 0; attempt < 100; ++attempt) {
    EXPECT_EQ(test::read_host_file(stem + std::to_string(attempt)), "taken");
  }
  // The last attempt number is still used when it is free.
  std::filesystem::remove(stem + "99");
  EXPECT_EQ(write_outcome(config_of({u"a.img"}), destination()), "ok");
  EXPECT_FALSE(test::host_exists(stem + "99"));
  EXPECT_EQ(read_mount_config(destination()).members,
            std::vector<std::u16string>{dir_.win("a.img")});
}

}  // namespace
}  // namespace korven
