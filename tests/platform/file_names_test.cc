// Names that Windows' own path rules would read as another file or as a device: both builds
// refuse them in every file call, so a name means for the module what it means for every other
// program.
#include <gtest/gtest.h>

#include <string>

#include "common/utf.h"
#include "platform/file.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

TEST(FileNames, NamesThatWindowsReadsOtherwiseAreRefusedInEveryFileCall) {
  test::TempDir dir;
  const char* const refused[] = {
      "m1.img ",     "m2.img.",     "NUL.json", "nul",          "Con.txt",
      "aux.tar.gz",  "PRN",         "COM1.img", "lpt9",         "NUL .json",
      "sub.\\m.img", "sub \\m.img", "...",      "m.img:stream", "COM\xC2\xB9.txt",
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    const std::u16string path = dir.win() + u"\\" + utf8_to_utf16(name);
    EXPECT_FALSE(File::create_new(path).valid());
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_FALSE(File::open_exclusive(path, File::Access::read).valid());
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_FALSE(file_status(path).has_value());
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_FALSE(path_exists(path));
    EXPECT_FALSE(delete_file(path));
    EXPECT_EQ(last_error(), kErrorInvalidName);
  }
  // Near misses are plain names.
  const char* const plain[] = {"NULL.json", "COM10",   "COM0.img", "console",
                               "lpt",       ".hidden", "a..b",     "m.img"};
  for (const char* name : plain) {
    SCOPED_TRACE(name);
    const std::u16string path = dir.win() + u"\\" + utf8_to_utf16(name);
    File file = File::create_new(path);
    ASSERT_TRUE(file.valid()) << last_error();
    EXPECT_TRUE(file.close());
    const std::optional<FileStatus> status = file_status(path);
    ASSERT_TRUE(status) << last_error();
    EXPECT_TRUE(status->exists && status->is_regular);
    EXPECT_TRUE(delete_file(path)) << last_error();
  }
}

}  // namespace
}  // namespace korven::platform
