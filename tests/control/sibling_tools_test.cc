/*
 * Tests the helpers that start sibling programs: finding a tool beside the module and treating one
 * that others could alter as missing, quoting arguments into a command line under the length
 * limit, decoding child output, reading elevation, closing handles through UniqueHandle, and
 * reporting a failed handle allow-list. message_of turns an expected exception into its message
 * for comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/utf.h"
#include "control/child_output.h"
#include "control/command_line.h"
#include "control/elevation.h"
#include "control/handle_allowlist.h"
#include "control/sibling_tool.h"
#include "control/unique_handle.h"
#include "platform/elevation.h"
#include "platform/pipe.h"
#include "platform/win_error.h"
#include "tests/support/control/control_fixture.h"
#ifndef _WIN32
#include <unistd.h>

#include <optional>

#include "tests/support/shared_group.h"
#endif

namespace korven {
namespace {

using test::ControlTest;

// Runs f and returns the message of an E it throws, or a marker if it returns; exceptions of other
// types propagate and fail the test.
template <typename E, typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST_F(ControlTest, FindsASiblingBesideTheModule) {
  EXPECT_EQ(tool_path_beside_module(u"korvenctl.exe"), dir_.win("module/korvenctl.exe"));
}

TEST_F(ControlTest, ASiblingThatIsAbsentOrAFolderIsMissing) {
  // A folder with the tool's name counts the same as no file.
  std::filesystem::create_directory(module_host("folder.exe"));
  for (const char16_t* name : {u"absent.exe", u"folder.exe"}) {
    EXPECT_EQ(message_of<std::runtime_error>([&] { tool_path_beside_module(name); }),
              "required Korven tool is missing beside the backend module");
  }
}

#ifndef _WIN32
// A sibling that someone else could change, or put another file in place of, is no Korven tool
// of this installation: it is answered as a missing one. Mode bits stand for the other users. A
// sticky folder others may write is refused too: they could add another spelling of the name.
TEST_F(ControlTest, ASiblingOthersCouldChangeIsMissing) {
  using std::filesystem::perms;
  // shared_group gives a group that other accounts belong to when the host has one; the case
  // needing it is skipped otherwise.
  const std::optional<gid_t> shared = test::shared_group();
  const std::string folder = module_host();
  struct Case {
    const char* name;
    perms file, folder;
    std::optional<gid_t> group;  // the file's group; nullopt: this user's own
    std::string reason;          // "": found; else what follows the program's path
    bool needs_shared = false;
  } cases[] = {
      {"korvenctl.exe", perms(0755), perms(0755), std::nullopt, ""},
      // Group write is others' write unless the group holds this user alone.
      {"korvenctl.exe", perms(0775), perms(0755), std::nullopt,
       test::own_group_is_private() ? "" : " can be written by its group"},
      {"korvenctl.exe", perms(0775), perms(0755), shared,
       " can be written by its group 65534, which other accounts share", true},
      {"korvenctl.exe", perms(0757), perms(0755), std::nullopt, " can be written by other users"},
      {"korvenctl.exe", perms(0755), perms(0777), std::nullopt,
       " lies in " + folder + ", which other users can change: it can be written by other users"},
      {"korvenctl.exe", perms(0755), perms(01777), std::nullopt,
       " lies in " + folder + ", which other users can change: it can be written by other users"},
      {"korven-watch", perms(0757), perms(0755), std::nullopt, " can be written by other users"},
  };
  for (const Case& c : cases) {
    if (c.needs_shared && !shared) continue;  // no group of others to give the file to
    const std::string path = module_host(c.name);
    std::filesystem::remove(path);
    test::write_host_file(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, c.file);
    // chown with -1 keeps the owner and sets only the group, this process's effective group by
    // default.
    ASSERT_EQ(::chown(path.c_str(), -1, c.group.value_or(::getegid())), 0);
    std::filesystem::permissions(folder, c.folder);
    const std::string expected =
        c.reason.empty() ? "<no exception>"
                         : "required Korven tool is missing beside the backend module: program " +
                               path + c.reason;
    std::string message;
    // korven-watch is checked through require_process_watcher, the other cases through the lookup
    // of korvenctl.exe.
    if (std::string(c.name) == "korven-watch") {
      message = message_of<std::runtime_error>([] { require_process_watcher(); });
    } else {
      message = message_of<std::runtime_error>([&] { tool_path_beside_module(u"korvenctl.exe"); });
    }
    // starts_with leaves room for detail after the reason; on failure the modes are printed in
    // octal.
    EXPECT_TRUE(message.starts_with(expected))
        << message << " / " << std::oct << static_cast<int>(c.file) << " "
        << static_cast<int>(c.folder);
  }
  // The folder's mode is reset so that later tests can use it.
  std::filesystem::permissions(folder, perms(0755));
}
#endif

TEST(CommandLine, QuotesEveryArgument) {
  struct Case {
    std::u16string argument;
    std::u16string quoted;
  } cases[] = {
      {u"", u"\"\""},
      {u"plain", u"\"plain\""},
      {u"C:\\a b\\", u"\"C:\\a b\\\\\""},
      {u"a\\b", u"\"a\\b\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"a\\\"b", u"\"a\\\\\\\"b\""},
      {u"a\\\\", u"\"a\\\\\\\\\""},
  };
  // Every argument is quoted; backslashes are doubled only before a quote, the closing one
  // included, and each embedded quote is escaped, so a\b stays as it is while a trailing backslash
  // becomes two.
  for (const Case& c : cases) {
    EXPECT_EQ(quote_command_line_argument(c.argument), c.quoted) << utf16_to_utf8(c.argument);
  }
  EXPECT_EQ(build_command_line(u"C:\\k\\t.exe", {u"x", u""}), u"\"C:\\k\\t.exe\" \"x\" \"\"");
}

TEST(CommandLine, AllowsExactly32766Units) {
  // "p" quoted is 3 units, then a space and the quoted argument.
  std::u16string argument(32766 - 3 - 1 - 2, u'a');
  EXPECT_EQ(build_command_line(u"p", {argument}).size(), 32766u);
  argument.push_back(u'a');
  EXPECT_EQ(message_of<std::runtime_error>([&] { build_command_line(u"p", {argument}); }),
            "Korven command line exceeds Windows' 32767-character limit; shorten member paths");
}

TEST(ChildOutput, DecodesUtf8WholeOrElseTheAnsiCodePage) {
  const std::u16string replacement = u"unreadable";
  EXPECT_EQ(decode_child_output("", replacement), u"");
  EXPECT_EQ(decode_child_output("caf\xC3\xA9 \xE2\x82\xAC", replacement), u"caf\u00E9 \u20AC");
  // One stray byte makes the whole output ANSI, the valid UTF-8 sequence included.
  EXPECT_EQ(decode_child_output("\xC3\xA9 ok \xE9\x80", replacement),
            u"\u00C3\u00A9 ok \u00E9\u20AC");
}

TEST(Elevation, AnswersTrueOnlyForAnElevatedToken) {
  // Only an elevation value of 1 answers true; 0 and an empty value both answer false.
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(0));
  EXPECT_FALSE(process_is_elevated());
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(std::nullopt));
  EXPECT_FALSE(process_is_elevated());
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(1));
  EXPECT_TRUE(process_is_elevated());
  platform::set_token_elevation_for_testing(std::nullopt);
}

TEST(UniqueHandle, ClosesItsHandleOnceWhereverItGoes) {
  platform::Handle r, w;
  ASSERT_TRUE(platform::create_pipe(r, w, false));
  // A move hands ownership over and leaves the source invalid; at scope end only moved closes the
  // write end, after which peeking the read end reports a broken pipe.
  UniqueHandle read_end(r);
  {
    UniqueHandle write_end(w);
    UniqueHandle moved = std::move(write_end);
    EXPECT_FALSE(write_end.valid());
    uint32_t available = 1;
    EXPECT_TRUE(platform::peek_pipe(read_end.get(), available));
    EXPECT_EQ(available, 0u);
  }
  uint32_t available = 0;
  EXPECT_FALSE(platform::peek_pipe(read_end.get(), available));
  EXPECT_EQ(platform::last_error(), platform::kErrorBrokenPipe);
  // close leaves the invalid handle behind and may be repeated; a zero handle is not valid either.
  read_end.close();
  EXPECT_EQ(read_end.get(), platform::kInvalidHandle);
  read_end.close();  // nothing left to close
  EXPECT_FALSE(UniqueHandle(0).valid());
}

TEST(HandleAllowlist, AFailedListReportsItsStep) {
  try {
    // An empty list fails with the invalid-parameter code, and the message names the failed step.
    ProcessHandleAllowlist empty({});
    FAIL() << "an empty allow-list was accepted";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), static_cast<int>(platform::kErrorInvalidParameter));
    EXPECT_TRUE(std::string(e.what()).starts_with("cannot set process handle allowlist"))
        << e.what();
  }
}

}  // namespace
}  // namespace korven
