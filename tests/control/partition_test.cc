/*
 * Tests how partition requests are checked and how the PowerShell helper script is run for them.
 * validate_partition_request applies per-action field rules and, for an apply, needs a preview
 * token and an elevated process; take_disk_token_lines strips marker lines from helper output and
 * returns the token they carry. run_partition_helper checks the script beside the module, passes
 * every request field to PowerShell, and splits the output into a summary and a disk token. A
 * preview hands back the token that a later apply must carry in disk_token. The fixture's
 * set_script sets PowerShell's behaviour, and set_token_elevation_for_testing forces the elevation
 * answer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/utf.h"
#include "control/partition_request.h"
#include "platform/elevation.h"
#include "platform/file.h"
#include "tests/support/control/control_fixture.h"

namespace korven {
namespace {

// A request that passes validation for `action`.
PartitionRequest valid(PartitionAction action) {
  // Fills only the fields an action uses, so each rule test can break one field of an otherwise
  // passing request: every action but InitializeGpt names a disk GUID, the three acting on an
  // existing partition give its number, GUID, offset and size, and only creating and formatting
  // carry a file system.
  PartitionRequest r;
  r.action = static_cast<uint32_t>(action);
  r.disk_number = 3;
  r.expected_disk_bytes = 1000204886016;
  if (action != PartitionAction::InitializeGpt)
    r.disk_guid = u"5C4A3B2A-1D0E-4F5A-8B9C-0D1E2F3A4B5C";
  if (action == PartitionAction::Format || action == PartitionAction::Remove ||
      action == PartitionAction::ChangeLetter) {
    r.partition_number = 2;
    r.partition_guid = u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    r.partition_offset = 0;
    r.partition_bytes = 536870912;
  }
  if (action == PartitionAction::CreateAndFormat || action == PartitionAction::ChangeLetter) {
    r.drive_letter = u'q';
  }
  if (action == PartitionAction::CreateAndFormat || action == PartitionAction::Format) {
    r.file_system = u"exFAT";
  }
  if (action == PartitionAction::CreateAndFormat) r.size_mib = 1024;
  r.label = u"Backup";
  return r;
}

// Keeps the exception type in the text, so a test can tell argument errors apart from elevation
// errors.
std::string validation(const PartitionRequest& r, bool apply = false) {
  try {
    validate_partition_request(r, apply);
    return "ok";
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  }
}

TEST(PartitionValidation, RefusesBrokenRequestsWithTheFirstRule) {
  auto with = [](PartitionAction action, auto change) {
    PartitionRequest r = valid(action);
    change(r);
    return validation(r);
  };
  using A = PartitionAction;
  const std::string bad = "invalid_argument: ";
  // With both the action and the size snapshot broken, only the unknown action is reported: the
  // rules run in a fixed order and the first failure wins.
  EXPECT_EQ(with(A::Format,
                 [](PartitionRequest& r) {
                   r.action = 5;
                   r.expected_disk_bytes = 0;
                 }),
            bad + "unknown partition operation");
  EXPECT_EQ(with(A::Remove, [](PartitionRequest& r) { r.expected_disk_bytes = 0; }),
            bad + "partition action needs a disk size snapshot");
  EXPECT_EQ(with(A::InitializeGpt, [](PartitionRequest& r) { r.disk_guid = u"X"; }),
            bad + "RAW disk initialization must not have a GPT GUID");
  EXPECT_EQ(with(A::CreateAndFormat, [](PartitionRequest& r) { r.disk_guid.clear(); }),
            bad + "partition action needs the target GPT disk GUID");
  // Unary plus turns each captureless lambda into a plain function pointer, so all three share one
  // type in the initializer list.
  for (auto change : {+[](PartitionRequest& r) { r.partition_number = 0; },
                      +[](PartitionRequest& r) { r.partition_guid.clear(); },
                      +[](PartitionRequest& r) { r.partition_bytes = 0; }}) {
    EXPECT_EQ(with(A::Format, change),
              bad + "partition action needs the target partition identity");
  }
  // Refused are NUL, a digit, the characters just after Z and just before A, and a non-ASCII
  // character; lower-case letters such as the q in valid() pass.
  for (char16_t letter : {u'\0', u'1', u'[', u'@', char16_t{0x00E4}}) {
    EXPECT_EQ(with(A::ChangeLetter, [&](PartitionRequest& r) { r.drive_letter = letter; }),
              bad + "select an unused A-Z drive letter");
  }
  // The names must match exactly: lower-case ntfs fails, and so do an unknown name and an empty
  // one.
  for (const char16_t* fs : {u"ntfs", u"FAT16", u""}) {
    EXPECT_EQ(with(A::CreateAndFormat, [&](PartitionRequest& r) { r.file_system = fs; }),
              bad + "file system must be NTFS, exFAT, or FAT32");
  }
  // 2^44 MiB is the first refused size; 2^44 - 1 passes in the next test.
  EXPECT_EQ(with(A::CreateAndFormat, [](PartitionRequest& r) { r.size_mib = uint64_t{1} << 44; }),
            bad + "partition size is too large");
  // 33 units are one over the 32 accepted in the next test.
  EXPECT_EQ(with(A::Remove, [](PartitionRequest& r) { r.label = std::u16string(33, u'L'); }),
            bad + "volume label is too long");
  // A tab, colon, pipe or double quote anywhere in the label is refused, whatever the action.
  for (const char16_t* label : {u"a\tb", u"C:", u"a|b", u"x\"y"}) {
    EXPECT_EQ(with(A::InitializeGpt, [&](PartitionRequest& r) { r.label = label; }),
              bad + "volume label contains an invalid character");
  }
}

TEST(PartitionValidation, AcceptsWhatEachActionNeedsAndNothingMore) {
  using A = PartitionAction;
  for (A action : {A::InitializeGpt, A::CreateAndFormat, A::Format, A::Remove, A::ChangeLetter}) {
    EXPECT_EQ(validation(valid(action)), "ok") << static_cast<int>(action);
  }
  PartitionRequest r = valid(A::CreateAndFormat);
  r.size_mib = (uint64_t{1} << 44) - 1;
  r.label = std::u16string(32, u'L');
  r.drive_letter = u'Z';
  r.file_system = u"FAT32";
  EXPECT_EQ(validation(r), "ok");
  r.size_mib = 0;  // left to the script
  EXPECT_EQ(validation(r), "ok");
  // Remove takes no drive letter and no file system.
  r = valid(A::Remove);
  r.drive_letter = u'1';
  r.file_system = u"FAT16";
  EXPECT_EQ(validation(r), "ok");
}

TEST(PartitionValidation, ApplyingNeedsATokenThenElevation) {
  PartitionRequest r = valid(PartitionAction::Format);
  // For an apply the token is checked before elevation: without a token the argument error comes
  // even on a non-elevated process; with one, only elevation fails, and a preview never needs it.
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(0));
  EXPECT_EQ(validation(r, true), "invalid_argument: partition action needs a fresh preview token");
  r.disk_token = u"dG9rZW4=";
  EXPECT_EQ(validation(r, true),
            "runtime_error: run Korven Manager as Administrator to change partitions");
  EXPECT_EQ(validation(r, false), "ok");
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(1));
  EXPECT_EQ(validation(r, true), "ok");
  platform::set_token_elevation_for_testing(std::nullopt);
}

TEST(PartitionToken, TakesOnlyLinesThatStartWithTheMarker) {
  struct Case {
    std::u16string text;
    std::u16string rest;
    std::u16string token;
  } cases[] = {
      {u"KORVEN_DISK_TOKEN=abc=\r\nsummary\r\n", u"summary\r\n", u"abc="},
      {u"plan\nKORVEN_DISK_TOKEN=a+b/c\n\n\nmore", u"plan\nmore", u"a+b/c"},
      {u"plan\nKORVEN_DISK_TOKEN=end", u"plan\n", u"end"},
      {u"say KORVEN_DISK_TOKEN=abc\n", u"say KORVEN_DISK_TOKEN=abc\n", u""},
      {u"plan\r\nKORVEN_DISK_TOKEN=abc\r\n", u"plan\r\n", u"abc"},
      // A bad value is dropped with its line; a later line may still give the token.
      {u"KORVEN_DISK_TOKEN=a b\nKORVEN_DISK_TOKEN=good\nKORVEN_DISK_TOKEN=late\nx", u"x", u"good"},
      {u"KORVEN_DISK_TOKEN=\nx", u"x", u""},
      {u"KORVEN_DISK_TOKEN=" + std::u16string(4097, u'A'), u"", u""},
      {u"KORVEN_DISK_TOKEN=" + std::u16string(4096, u'A'), u"", std::u16string(4096, u'A')},
  };
  // Each case checks the returned token and the text left behind: marker lines go with their line
  // break and the blank lines after them, a marker not at line start stays, an empty or spaced
  // value gives no token, the first good value wins while later ones are still removed, and 4096
  // units pass where 4097 are dropped.
  for (const Case& c : cases) {
    std::u16string text = c.text;
    EXPECT_EQ(take_disk_token_lines(text), c.token) << utf16_to_utf8(c.text).substr(0, 80);
    EXPECT_EQ(text, c.rest) << utf16_to_utf8(c.text).substr(0, 80);
  }
}

TEST(PartitionFailureText, FallsBackToAFixedText) {
  // Helper text comes back as UTF-8 unchanged; an empty text and the single unit below both give
  // the fixed message.
  EXPECT_EQ(partition_failure_text_utf8(u"Disk changed.\r\n"), "Disk changed.\r\n");
  EXPECT_EQ(partition_failure_text_utf8(u""), "partition helper failed");
  EXPECT_EQ(partition_failure_text_utf8(std::u16string(1, char16_t{0xD800})),
            "partition helper failed");
}

// Copies the helper script beside the module before each test, since run_partition_helper refuses
// a script that differs from the one this build pins.
class PartitionHelper : public test::ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    std::filesystem::copy_file(KORVEN_PARTITION_SCRIPT, script_host());
  }

  std::string script_host() const { return module_host("korven-partitions.ps1"); }

  // Returns the message of whatever the run throws, or a marker when it succeeds.
  std::string failure(const PartitionRequest& r, bool apply) {
    try {
      run_partition_helper(r, apply);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no exception>";
  }

  // Each test starts from a passing CreateAndFormat request without a disk token.
  PartitionRequest request_ = valid(PartitionAction::CreateAndFormat);
};

TEST_F(PartitionHelper, PreviewPassesEveryParameterAndReturnsSummaryAndToken) {
  // The script echoes its arguments one per line and prints a token line, so once that line is
  // removed the summary is the argument list.
  set_script("POWERSHELL", "args\nout:KORVEN_DISK_TOKEN=T0tFTg==\\r\\n");
  request_.label = u"";
  PartitionResult result = run_partition_helper(request_, false);
  EXPECT_EQ(result.disk_token, u"T0tFTg==");
  // Unused fields are still passed, as zero or an empty argument, so the script always gets the
  // same parameter list; the drive letter goes as given, in lower case.
  const std::u16string expected =
      u"-NoLogo\n-NoProfile\n-NonInteractive\n-File\n" + dir_.win("module/korven-partitions.ps1") +
      u"\n-Action\nCreateAndFormat\n-DiskNumber\n3\n-ExpectedDiskBytes\n1000204886016\n"
      u"-ExpectedDiskGuid\n5C4A3B2A-1D0E-4F5A-8B9C-0D1E2F3A4B5C\n-ExpectedPartitionNumber\n0\n"
      u"-ExpectedPartitionGuid\n\n-ExpectedPartitionOffset\n0\n-ExpectedPartitionBytes\n0\n"
      u"-SizeMiB\n1024\n-DriveLetter\nq\n-FileSystem\nexFAT\n-Label\n\n-ExpectedDiskToken";
  EXPECT_EQ(result.summary, expected);
}

TEST_F(PartitionHelper, ApplyAddsTheSwitchAndNeedsElevation) {
  set_script("POWERSHELL", "args\nout:KORVEN_DISK_TOKEN=bmV3\\n");
  request_.disk_token = u"b2xk";
  // Without elevation an apply is refused; elevated, the old token follows -ExpectedDiskToken,
  // -Apply comes last, and the returned token is the new one.
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(0));
  EXPECT_EQ(failure(request_, true), "run Korven Manager as Administrator to change partitions");
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(1));
  PartitionResult result = run_partition_helper(request_, true);
  EXPECT_EQ(result.disk_token, u"bmV3");
  EXPECT_TRUE(result.summary.ends_with(u"-ExpectedDiskToken\nb2xk\n-Apply"));
}

TEST_F(PartitionHelper, EmptySummariesGetAFixedText) {
  // Output holding only the token line and blank lines leaves an empty summary, which is replaced
  // by a text that differs for preview and apply.
  set_script("POWERSHELL", "out:KORVEN_DISK_TOKEN=abc\\r\\n\\r\\n");
  EXPECT_EQ(run_partition_helper(request_, false).summary,
            u"Partition operation is ready for review.");
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(1));
  request_.disk_token = u"abc";
  EXPECT_EQ(run_partition_helper(request_, true).summary, u"Partition operation completed.");
}

TEST_F(PartitionHelper, ReportsAFailedOrTokenlessRun) {
  // A failed run puts its output after a prefix, so with no output the fallback text appears
  // twice; the token line is still removed from a failed run's output, and a successful run needs
  // a well-formed token at line start.
  set_script("POWERSHELL", "exit:1");
  EXPECT_EQ(failure(request_, false), "partition helper failed: partition helper failed");
  set_script("POWERSHELL", "out:KORVEN_DISK_TOKEN=abc\\nDisk 3 changed.\\r\\n\nexit:2");
  EXPECT_EQ(failure(request_, false), "partition helper failed: Disk 3 changed.\r\n");
  set_script("POWERSHELL", "out:KORVEN_DISK_TOKEN=a b\\nplan");
  EXPECT_EQ(failure(request_, false), "partition helper did not return a disk identity token");
  set_script("POWERSHELL", "out:plan KORVEN_DISK_TOKEN=abc");
  EXPECT_EQ(failure(request_, false), "partition helper did not return a disk identity token");
}

TEST_F(PartitionHelper, RunsOnlyThePinnedScript) {
  // Flipping one bit in the middle keeps the size, so only the content check can catch it; an
  // empty file and one of 1 MiB plus one byte fail on size.
  const std::string original = test::read_host_file(script_host());
  std::string changed = original;
  changed[changed.size() / 2] ^= 1;
  test::write_host_file(script_host(), changed);
  EXPECT_EQ(failure(request_, false),
            "partition helper differs from this Korven Manager build; restore the matching file");
  test::write_host_file(script_host(), "");
  EXPECT_EQ(failure(request_, false), "partition helper has an invalid size");
  test::write_host_file(script_host(), std::string(1048577, '#'));
  EXPECT_EQ(failure(request_, false), "partition helper has an invalid size");
  std::filesystem::remove(script_host());
  EXPECT_EQ(failure(request_, false), "korven-partitions.ps1 is missing beside the backend module");
  // The script is restored so that the next failure comes from the missing PowerShell program
  // alone.
  test::write_host_file(script_host(), original);

  std::filesystem::remove(powershell_host());
  EXPECT_EQ(failure(request_, false), "Windows PowerShell is unavailable");
}

#ifndef _WIN32
// PowerShell runs the script as the caller: one that another user could change, or reach on its
// way, is refused with the reason after the usual message.
TEST_F(PartitionHelper, APowerShellOthersCouldChangeIsUnavailable) {
  // The program is a symlink; it is replaced by a plain copy so that its own mode bits are the
  // ones checked.
  const std::string program = powershell_host();
  const std::string version = std::filesystem::path(program).parent_path().string();
  const std::string above = std::filesystem::path(version).parent_path().string();
  const std::filesystem::path fake = std::filesystem::read_symlink(program);
  std::filesystem::remove(program);
  std::filesystem::copy_file(fake, program);
  const std::string unavailable = "Windows PowerShell is unavailable: program " + program;
  // A world-writable program, then a world-writable folder two levels above it: each is reported
  // with the path at fault.
  std::filesystem::permissions(program, std::filesystem::perms(0777));
  EXPECT_EQ(failure(request_, false), unavailable + " can be written by other users");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  std::filesystem::permissions(above, std::filesystem::perms(0777));
  EXPECT_EQ(failure(request_, false), unavailable + " lies in " + above +
                                          ", which other users can change: it can be written by "
                                          "other users");
  std::filesystem::permissions(above, std::filesystem::perms(0755));
  // Only root can give a link another owner; the version folder becomes a link owned by a
  // different uid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a link of another user";
  std::filesystem::rename(version, version + ".real");
  std::filesystem::create_directory_symlink(version + ".real", version);
  ASSERT_EQ(::lchown(version.c_str(), 65534, 65534), 0);
  EXPECT_EQ(failure(request_, false), unavailable + " leads through the link " + version +
                                          ", which other users can change: it belongs to another "
                                          "user (uid 65534)");
}
#endif

TEST_F(PartitionHelper, HoldsTheScriptAgainstChangesWhileItRuns) {
  // The script's own attempt to lock the helper reports busy, which becomes the summary, so the
  // helper keeps the script locked while it runs.
  set_script("POWERSHELL", "trylock:" + script_host() + "\nout:KORVEN_DISK_TOKEN=abc\\n");
  EXPECT_EQ(run_partition_helper(request_, false).summary, u"busy");

  // A script someone holds for writing is not run.
  platform::File held = platform::File::open_exclusive(dir_.win("module/korven-partitions.ps1"),
                                                       platform::File::Access::read_write);
  ASSERT_TRUE(held.valid());
  try {
    run_partition_helper(request_, false);
    ADD_FAILURE() << "ran a script another holder could change";
  } catch (const std::system_error& e) {
    // The lock fails with a system error whose message names the step.
    EXPECT_TRUE(std::string(e.what()).starts_with("cannot lock partition helper for reading"));
  }
}

TEST_F(PartitionHelper, PreviewIsStoppedAtItsLimits) {
  // Output is read while the helper runs: one byte over 1 MiB stops a preview although the program
  // never ends.
  set_script("POWERSHELL", "repeat:1048577:41\nhang");
  EXPECT_EQ(failure(request_, false), "partition preview output exceeds 1 MiB");
  // With the clock shrunk, a helper that hangs reaches the 60-second limit quickly.
  fast_clock();
  set_script("POWERSHELL", "hang");
  EXPECT_EQ(failure(request_, false), "partition preview did not finish within 60 seconds");
#ifndef _WIN32
  // Expected to differ under Wine: a child's standard handles stay open as its host descriptors
  // until it ends, so closing them breaks no pipe.
  //
  // Slower, so that a loaded machine starts the helper well inside the 60-second limit: only the
  // wait after the close may run out here.
  fast_clock(30);
  // The script closes its output and hangs; once reading ends, the wait for the program to exit
  // runs out and the message warns that disk state is unknown.
  set_script("POWERSHELL", "close\nhang");
  EXPECT_EQ(failure(request_, false),
            "partition helper did not finish; inspect disk state before retrying");
#endif
}

// On apply, output past 1 MiB is cut instead of failing: the token read before the cut is kept, a
// note is appended, and a token line after the cut is never seen.
TEST_F(PartitionHelper, ApplyKeepsTheFirstMebibyteAndNotesTheCut) {
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(1));
  request_.disk_token = u"abc";
  set_script("POWERSHELL",
             "out:KORVEN_DISK_TOKEN=first\\n\nrepeat:2097152:41\nout:\\nKORVEN_DISK_TOKEN=lost\\n");
  PartitionResult result = run_partition_helper(request_, true);
  EXPECT_EQ(result.disk_token, u"first");
  const std::u16string note = u"\r\nOutput was truncated after 1 MiB.";
  ASSERT_TRUE(result.summary.ends_with(note));
  const std::u16string kept = result.summary.substr(0, result.summary.size() - note.size());
  // The 24 added is the removed token line, 18 units of marker, 5 of first and a line break, so
  // the cut lies within 4096 units below 1 MiB.
  EXPECT_LE(kept.size() + 24, 1048576u);
  EXPECT_GT(kept.size() + 24 + 4096, 1048576u);
  EXPECT_EQ(kept.find_first_not_of(u'A'), std::u16string::npos);

  // With no token line before the cut, the one after it is lost and the apply fails.
  set_script("POWERSHELL", "repeat:2097152:41\nout:\\nKORVEN_DISK_TOKEN=lost\\n");
  EXPECT_EQ(failure(request_, true), "partition helper did not return a disk identity token");
}

}  // namespace
}  // namespace korven
