#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/path_identity.h"
#include "platform/read_only_file.h"
#include "platform/tick_count.h"
#include "platform/win_error.h"
#include "platform/win_system_error.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

TEST(WindowsErrors, SystemErrorsReadLikeWindows) {
  set_last_error(kErrorAccessDenied);
  try {
    throw_last_error("cannot open thing");
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), 5);
    EXPECT_EQ(&e.code().category(), &windows_category());
    EXPECT_STREQ(e.what(), "cannot open thing: Access is denied.");
  }
}

TEST(TickCount, AdvancesAndCanBeFixedForTests) {
  const uint64_t first = tick_count_ms();
  ::usleep(20000);
  EXPECT_GT(tick_count_ms(), first);
  set_tick_count_for_testing(42);
  EXPECT_EQ(tick_count_ms(), 42u);
  set_tick_count_for_testing(std::nullopt);
  EXPECT_GE(tick_count_ms(), first);
}

TEST(ReadOnlyFile, ReadsRegularFilesOnlyAndSharesThem) {
  test::TempDir dir;
  test::write_host_file(dir.host("a.txt"), "hello");
  ReadOnlyFile file = ReadOnlyFile::open(dir.win("A.TXT"));
  ASSERT_TRUE(file.valid());
  ReadOnlyFile second = ReadOnlyFile::open(dir.win("a.txt"));
  EXPECT_TRUE(second.valid());
  EXPECT_EQ(file.size(), 5u);
  char buffer[8] = {};
  EXPECT_EQ(file.read_some(1, buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "ello");
  EXPECT_EQ(file.read_some(5, buffer, 1), 0u);
  EXPECT_EQ(file.read_some(uint64_t{1} << 63, buffer, 1), std::nullopt);
  EXPECT_EQ(last_error(), kErrorSeek);

  EXPECT_FALSE(ReadOnlyFile::open(dir.win("missing")).valid());
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  EXPECT_FALSE(ReadOnlyFile::open(dir.win()).valid());
  EXPECT_EQ(last_error(), kErrorAccessDenied);
}

TEST(ReplaceFileDurable, ReplacesFilesButNotFolders) {
  test::TempDir dir;
  test::write_host_file(dir.host("new"), "new");
  test::write_host_file(dir.host("old"), "old");
  ASSERT_TRUE(replace_file_durable(dir.win("new"), dir.win("old")));
  EXPECT_EQ(test::read_host_file(dir.host("old")), "new");
  EXPECT_FALSE(test::host_exists(dir.host("new")));

  std::filesystem::create_directory(dir.host("folder"));
  EXPECT_FALSE(replace_file_durable(dir.win("old"), dir.win("folder")));
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  EXPECT_FALSE(replace_file_durable(dir.win("missing"), dir.win("old")));
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  EXPECT_EQ(test::read_host_file(dir.host("old")), "new");
}

TEST(FlushFolderDurable, FlushesFoldersAndReportsWhatItCannot) {
  test::TempDir dir;
  std::vector<std::u16string> seen;
  set_folder_flush_observer_for_testing([&seen](std::u16string_view folder) {
    seen.emplace_back(folder);
    return folder.ends_with(u"refused") ? kErrorWriteFault : 0u;
  });
  EXPECT_TRUE(flush_folder_durable(dir.win()));
  EXPECT_FALSE(flush_folder_durable(dir.win("missing")));
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  test::write_host_file(dir.host("file"), "x");
  // A folder is reached as "file\", which names no file: Windows refuses that name.
  EXPECT_FALSE(flush_folder_durable(dir.win("file")));
  EXPECT_EQ(last_error(), kErrorInvalidName);
  std::filesystem::create_directory(dir.host("refused"));
  EXPECT_FALSE(flush_folder_durable(dir.win("refused")));
  EXPECT_EQ(last_error(), kErrorWriteFault);
  set_folder_flush_observer_for_testing(nullptr);

  EXPECT_EQ(seen, (std::vector<std::u16string>{dir.win(), dir.win("missing"), dir.win("file"),
                                               dir.win("refused")}));
  EXPECT_TRUE(flush_folder_durable(dir.win("refused")));
  EXPECT_EQ(seen.size(), 4u);
}

// Network shares refuse to open a folder for flushing, or the flush itself: nothing more can be
// made durable there, so the flush is done. Other failures still fail it.
TEST(FlushFolderDurable, AFolderThatCannotBeFlushedAtAllCountsAsFlushed) {
  test::TempDir dir;
  struct Case {
    uint32_t system_answer;
    bool done;
  };
  const Case cases[] = {{kErrorAccessDenied, true},    {kErrorNotSupported, true},
                        {kErrorInvalidFunction, true}, {kErrorWriteFault, false},
                        {kErrorIoDevice, false},       {kErrorDiskFull, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system_answer);
    set_folder_flush_observer_for_testing([&c](std::u16string_view) { return c.system_answer; });
    set_last_error(0);
    EXPECT_EQ(flush_folder_durable(dir.win()), c.done);
    if (!c.done) {
      EXPECT_EQ(last_error(), c.system_answer);
    }
  }
  set_folder_flush_observer_for_testing(nullptr);
}

TEST(PathIdentity, CanonicalFormsAndSameFile) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.host("Real"));
  test::write_host_file(dir.host("Real/File.img"), "x");
  std::filesystem::create_directory_symlink(dir.host("Real"), dir.host("link"));
  EXPECT_EQ(weakly_canonical(dir.win("LINK\\file.IMG")), dir.win("Real\\File.img"));
  EXPECT_EQ(weakly_canonical(dir.win("link\\x\\..\\new.img")), dir.win("Real\\new.img"));
  EXPECT_FALSE(weakly_canonical(u"Q:\\x").has_value());

  ASSERT_EQ(::link(dir.host("Real/File.img").c_str(), dir.host("hard.img").c_str()), 0);
  EXPECT_EQ(same_file(dir.win("hard.img"), dir.win("link\\File.img")), true);
  EXPECT_EQ(same_file(dir.win("hard.img"), dir.win("Real")), false);
  EXPECT_FALSE(same_file(dir.win("hard.img"), dir.win("missing")).has_value());
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

}  // namespace
}  // namespace korven::platform
