// The process watcher, korven-watch, as anything but the module might start it: its arguments
// are the module's layout or nothing starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/handle_internal.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

// The watcher of this build, beside the test program as beside the module.
std::string watcher_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "korven-watch";
}

// A channel as the module makes it: `theirs` is left open across a start, `ours` is not.
struct Channel {
  int ours = -1, theirs = -1;
  Channel() {
    int sockets[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
    ours = sockets[0];
    theirs = sockets[1];
    ::fcntl(ours, F_SETFD, FD_CLOEXEC);
  }
  ~Channel() {
    ::close(ours);
    ::close(theirs);
  }
  // The next report waiting here, if any.
  std::optional<detail::SupervisorMessage> report() const {
    unsigned char bytes[sizeof(detail::SupervisorMessage) + 1];
    const ssize_t n = ::recv(ours, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return detail::read_supervisor_message(bytes, static_cast<size_t>(n));
  }
};

test::ChildRun run_watcher(const test::TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), watcher_path());
  return test::run_child(arguments, {}, "KORVEN_TEST_NOTHING_", dir.host("watcher"));
}

TEST(ProcessWatcher, RefusesToRunWithoutTheModulesChannel) {
  test::TempDir dir;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::vector<std::vector<std::string>> cases = {
      {},    {"x"},   {"-1"},
      {"1"}, {"999"}, {std::to_string(pipe_ends[1]), "0", "-1", "-1", "-1", "0"}};
  for (const auto& arguments : cases) {
    const test::ChildRun run = run_watcher(dir, arguments);
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(arguments);
    EXPECT_EQ(run.err, "korven-watch: started by the Korven backend module only\n");
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// Whatever follows the program's path is the program's; anything off before it is refused with a
// failed start, and no program runs.
TEST(ProcessWatcher, ReportsALayoutTheModuleDoesNotWriteAsAFailedStart) {
  test::TempDir dir;
  const std::string marker = dir.host("started");
  const std::vector<std::string> program = {"/bin/sh", "sh", "-c", "echo > " + marker};
  const std::vector<std::vector<std::string>> layouts = {
      {"2", "-1", "-1", "-1", "-1", "0"},             // a session flag of neither 0 nor 1
      {"0", "-1", "-1", "-1", "2", "0"},              // a standard descriptor below 3
      {"0", "-1", "channel", "-1", "-1", "0"},        // the channel as standard input
      {"0", "channel", "-1", "-1", "-1", "0"},        // the channel as the environment
      {"0", "2", "-1", "-1", "-1", "0"},              // an environment below 3
      {"0", "9", "9", "-1", "-1", "0"},               // the environment as standard input
      {"0", "9", "-1", "-1", "-1", "1", "9"},         // the environment inherited
      {"0", "-1", "-1", "-1", "-1", "01"},            // a count with a leading zero
      {"0", "-1", "-1", "-1", "-1", "+0"},            // a count with a sign
      {"0", "-1", "-1", "-1", "-1", "5"},             // more inherited descriptors than arguments
      {"0", "-1", "-1", "-1", "-1", "2", "9", "8"},   // not in increasing order
      {"0", "-1", "-1", "-1", "-1", "1", "channel"},  // the channel as an inherited descriptor
      {"0", "-1", "-1", "-1", "-1", "1", "2147483648"},  // past a descriptor's range
  };
  for (const auto& layout : layouts) {
    Channel channel;
    std::vector<std::string> arguments = {std::to_string(channel.theirs)};
    for (const std::string& field : layout) {
      arguments.push_back(field == "channel" ? std::to_string(channel.theirs) : field);
    }
    arguments.insert(arguments.end(), program.begin(), program.end());
    const test::ChildRun run = run_watcher(dir, arguments);
    EXPECT_EQ(run.exit_code, 0) << testing::PrintToString(layout);
    const std::optional<detail::SupervisorMessage> report = channel.report();
    ASSERT_TRUE(report.has_value()) << testing::PrintToString(layout);
    EXPECT_EQ(report->kind, detail::kStartFailed);
    EXPECT_EQ(report->value, EINVAL);
    EXPECT_FALSE(test::host_exists(marker));
  }

  // Too short for the program's path.
  Channel channel;
  EXPECT_EQ(run_watcher(dir, {std::to_string(channel.theirs), "0", "-1", "-1", "-1", "-1", "0"})
                .exit_code,
            0);
  const std::optional<detail::SupervisorMessage> report = channel.report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->kind, detail::kStartFailed);
}

// The module's layout: the start, then the end, and the watcher leaves with the program. The
// program's arguments reach it as given, also those that look like the fields before them.
TEST(ProcessWatcher, ReportsTheStartAndTheEndOfTheProgram) {
  test::TempDir dir;
  Channel channel;
  const test::ChildRun run = run_watcher(
      dir, {std::to_string(channel.theirs), "1", "-1", "-1", "-1", "-1", "0", "/bin/sh", "sh", "-c",
            "[ \"$*\" = '-1 0  3 --' ] && exit 3", "x", "-1", "0", "", "3", "--"});
  EXPECT_EQ(run.exit_code, 0);
  const std::optional<detail::SupervisorMessage> started = channel.report();
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->kind, detail::kChildStarted);
  const std::optional<detail::SupervisorMessage> ended = channel.report();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, detail::kChildExited);
  EXPECT_EQ(ended->code, CLD_EXITED);
  EXPECT_EQ(ended->value, 3);
}

}  // namespace
}  // namespace korven::platform
