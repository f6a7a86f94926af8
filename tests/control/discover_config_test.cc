#include "control/discover_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/utf.h"
#include "platform/child_process.h"
#include "platform/host_root.h"
#include "tests/support/control/control_fixture.h"

namespace korven {
namespace {

class DiscoverConfigTest : public test::ControlTest {
 protected:
  std::string failure(std::u16string_view path = u"Z:\\c.json") {
    try {
      run_discover_config(path);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no exception>";
  }
};

TEST_F(DiscoverConfigTest, PassesTheCommandAndTheAbsoluteNormalPath) {
  set_script("KORVENCTL", "args");
  ToolResult result = run_discover_config(u"sub/../cfg/./pool.json");
  std::u16string expected =
      u"discover-config\n" + platform::current_directory() + u"\\cfg\\pool.json\n";
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.output, expected);
}

TEST_F(DiscoverConfigTest, ReturnsExitCodeAndInterleavedOutputWithoutJudging) {
  set_script("KORVENCTL", "out:member 1 missing\\n\nerr:details\\n\nout:end\nexit:3");
  ToolResult result = run_discover_config(u"Z:\\c.json");
  EXPECT_EQ(result.exit_code, 3u);
  EXPECT_EQ(result.output, u"member 1 missing\ndetails\nend");
}

TEST_F(DiscoverConfigTest, DecodesOutputThatIsNotUtf8InTheAnsiCodePage) {
  set_script("KORVENCTL", "out:Datei ung\\xfcltig\nexit:1");
  ToolResult result = run_discover_config(u"Z:\\c.json");
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.output, u"Datei ung\u00FCltig");
}

TEST_F(DiscoverConfigTest, CollectsExactlyOneMebibyteAndRefusesMore) {
  set_script("KORVENCTL", "repeat:1048576:41");
  ToolResult result = run_discover_config(u"Z:\\c.json");
  EXPECT_EQ(result.output.size(), 1048576u);
  EXPECT_EQ(result.output.find_first_not_of(u'A'), std::u16string::npos);

  set_script("KORVENCTL", "repeat:1048577:41\nhang");
  EXPECT_EQ(failure(), "Korven tool output exceeds 1 MiB");
}

TEST_F(DiscoverConfigTest, StopsATimeLimitedToolThatNeverEnds) {
  fast_clock();
  set_script("KORVENCTL", "out:started\nhang");
  EXPECT_EQ(failure(), "Korven tool did not finish within 30 seconds");
}

TEST_F(DiscoverConfigTest, StopsAToolThatClosedItsOutputButKeepsRunning) {
#ifdef _WIN32
  GTEST_SKIP() << "expected to differ under Wine: a child's standard handles stay open as its "
                  "host descriptors until it ends, so closing them breaks no pipe";
#endif
  // Slow enough (3 s) that the tool starts and closes its output within the time limit on a busy
  // machine, or under Wine; the short wait after the close shrinks with it.
  fast_clock(10);
  set_script("KORVENCTL", "out:bye\nclose\nhang");
  EXPECT_EQ(failure(), "Korven tool did not exit after closing output");
}

TEST_F(DiscoverConfigTest, StartsA32766UnitLineAndRefusesOneMore) {
  std::string record = dir_.host("record");
  set_script("KORVENCTL", "record:" + record);
  // The line: the quoted tool, a space, the quoted command, a space, the quoted path.
  std::u16string tool = dir_.win("module/korvenctl.exe");
  size_t fixed = (tool.size() + 2) + 1 + (15 + 2) + 1 + 2;
  std::u16string path = u"Z:\\" + std::u16string(32766 - fixed - 3, u'p');
  ToolResult result = run_discover_config(path);
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_NE(test::read_file_or_empty(record).find("arg " + utf16_to_utf8(path) + "\n"),
            std::string::npos);

  std::filesystem::remove(record);
  EXPECT_EQ(failure(path + u"p"),
            "Korven command line exceeds Windows' 32767-character limit; shorten member paths");
  EXPECT_FALSE(test::host_exists(record));
}

TEST_F(DiscoverConfigTest, RefusesAnEmptyPathAndAMissingTool) {
  EXPECT_THROW(run_discover_config(u""), std::invalid_argument);
  std::filesystem::remove(module_host("korvenctl.exe"));
  EXPECT_EQ(failure(), "required Korven tool is missing beside the backend module");
}

// The Linux build starts every child under its watcher beside the module: without it the tool
// cannot run, which is a missing Korven tool too, also where a folder has the watcher's name.
TEST_F(DiscoverConfigTest, NoToolRunsWithoutTheProcessWatcherBesideTheModule) {
  const std::u16string_view watcher = platform::process_watcher_name();
  if (watcher.empty()) GTEST_SKIP() << "this system starts programs without a watcher";
  const std::string path = module_host(utf16_to_utf8(watcher));
  set_script("KORVENCTL", "exit:0");
  std::filesystem::remove(path);
  EXPECT_EQ(failure(), "required Korven tool is missing beside the backend module");
  std::filesystem::create_directory(path);
  EXPECT_EQ(failure(), "required Korven tool is missing beside the backend module");
}

}  // namespace
}  // namespace korven
