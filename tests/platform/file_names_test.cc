// Names that Windows' own path rules would read as another file or as a device: both builds
// refuse them in every file call, so a name means for the module what it means for every other
// program. Those rules read a device name or a trailing space only in a path's last name, so a
// folder so named is reached as every program reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/host_root.h"
#include "platform/path_identity.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

TEST(FileNames, NamesThatWindowsReadsOtherwiseAreRefusedInEveryFileCall) {
  test::TempDir dir;
  const char* const refused[] = {
      "m1.img ",         "m2.img.",      "NUL.json",     "nul",        "Con.txt",
      "aux.tar.gz",      "PRN",          "COM1.img",     "lpt9",       "NUL .json",
      "COM1 ",           "sub.\\m.img",  "sub..\\m.img", "...",        "m.img:stream",
      "COM\xC2\xB9.txt", "con\\nul.img", "sp \\.",       "sp \\x\\..", "CONIN$",
      "conout$.img",     "CONIN$ .x",    "CONOUT$.",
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
  // Near misses are plain names, and so are folder names that only a last name would lose.
  for (const char* folder : {"con", "sp ", "con.txt", "COM1 ", "CONOUT$"}) {
    test::make_host_folder(dir.host(folder));
  }
  const char* const plain[] = {
      "NULL.json",     "COM10",          "COM0.img",      "console",
      "lpt",           ".hidden",        "a..b",          "m.img",
      "con\\m.img",    "sp \\m.img",     "con.txt\\NUL1", "COM1 \\m.img",
      "con\\.\\m.img", "sp \\..\\m.img", "CONIN",         "CONOUT$\\m.img"};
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

TEST(FileNames, AFolderIsReachedAsAFolderWhereItsNameWouldBeALastName) {
  test::TempDir dir;
  test::make_host_folder(dir.host("con"));
  test::make_host_folder(dir.host("dot."));
  // As the last name "con" is the device; with a separator after it, or when listed or flushed,
  // it is the folder.
  EXPECT_FALSE(file_status(dir.win("con")).has_value());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  // A "." or ".." leaves "con" at the end only once resolved: the device is looked for before.
  for (const char* folder : {"con\\", "con\\.", "con\\x\\..", "CON\\.\\"}) {
    SCOPED_TRACE(folder);
    const std::optional<FileStatus> status = file_status(dir.win(folder));
    ASSERT_TRUE(status) << last_error();
    EXPECT_TRUE(status->is_directory);
    EXPECT_TRUE(DirectoryReader::open(dir.win(folder)).valid()) << last_error();
  }
  EXPECT_TRUE(flush_folder_durable(dir.win("con"))) << last_error();
  DirectoryReader reader = DirectoryReader::open(dir.win("con"));
  ASSERT_TRUE(reader.valid()) << last_error();
  DirectoryEntry entry;
  EXPECT_FALSE(reader.next(entry));
  EXPECT_EQ(last_error(), kErrorNoMoreFiles);
  // Resolving a path takes each name above its last one as a folder.
  const std::optional<std::u16string> resolved = weakly_canonical(dir.win("con") + u"\\");
  ASSERT_TRUE(resolved) << last_error();
  EXPECT_EQ(weakly_canonical(dir.win("CON\\new.img")), join_path(*resolved, u"new.img"));
  // Windows drops a folder name's trailing dot, so that folder is reached only behind "\\?\".
  EXPECT_FALSE(DirectoryReader::open(dir.win("dot.")).valid());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(flush_folder_durable(dir.win("dot.")));
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_TRUE(DirectoryReader::open(u"\\\\?\\" + dir.win("dot.")).valid()) << last_error();
  File named = File::create_new(u"\\\\?\\" + dir.win("dot.\\NUL.json"));
  EXPECT_TRUE(named.valid()) << last_error();
}

TEST(FileNames, NamesBehindTheVerbatimPrefixAreNeitherResolvedNorRead) {
  test::TempDir dir;
  test::make_host_folder(dir.host("a"));
  const std::u16string verbatim = u"\\\\?\\" + dir.win();
  // Nothing resolves "." and "..", or joins a doubled separator, behind the prefix, and '/' is
  // part of a name there: each stays a name NTFS cannot hold.
  for (const char16_t* rest : {u"\\a\\..\\q1.img", u"\\.\\q1.img", u"\\a\\.", u"\\a\\\\q1.img",
                               u"/a/q1.img", u"\\a\\q1.img\\\\"}) {
    const std::u16string path = verbatim + rest;
    SCOPED_TRACE(utf16_to_utf8(path));
    EXPECT_FALSE(File::create_new(path).valid());
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_FALSE(file_status(path).has_value());
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_FALSE(delete_file(path));
    EXPECT_EQ(last_error(), kErrorInvalidName);
  }
  // The same holds before any share is reached: such a name is refused, not looked for.
  const std::u16string share = u"\\\\?\\UNC\\server\\share\\a\\..\\x.img";
  EXPECT_FALSE(file_status(share).has_value());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(File::open_exclusive(share, File::Access::read).valid());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(weakly_canonical(share).has_value());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(path_exists(dir.win("q1.img")));
  EXPECT_FALSE(path_exists(dir.win("a\\q1.img")));
  File file = File::create_new(verbatim + u"\\a\\q1.img");
  EXPECT_TRUE(file.valid()) << last_error();
  const std::optional<FileStatus> folder = file_status(verbatim + u"\\a\\");
  ASSERT_TRUE(folder) << last_error();
  EXPECT_TRUE(folder->is_directory);
}

// "\\.\" and "\\?\" written with a '/' are device forms: the system normalises their names (so
// "x.img." there is "x.img") but reads no device name in them, and they may name a disk or a pipe.
// They name no file that every program reaches by that name, so both builds refuse them, for a file
// that exists as for a new one, and create nothing.
TEST(FileNames, DeviceFormsAreNoFilePaths) {
  test::TempDir dir;
  test::make_host_folder(dir.host("a"));
  test::write_host_file(dir.host("a/x.img"), "x");
  std::u16string slashed = dir.win();
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  const std::u16string paths[] = {
      u"\\\\.\\" + dir.win("a\\x.img"),   u"\\\\.\\" + dir.win("a\\x.img."),
      u"//?/" + slashed + u"/a/x.img.",   u"//./" + slashed + u"/a/x.img",
      u"\\\\?/" + dir.win("a\\x.img"),    u"\\\\.\\" + dir.win("a\\new.img"),
      u"//?/" + slashed + u"/a/new.img ",
  };
  for (const std::u16string& path : paths) {
    SCOPED_TRACE(utf16_to_utf8(path));
    EXPECT_FALSE(file_status(path).has_value());
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_FALSE(File::open_exclusive(path, File::Access::read).valid());
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_FALSE(File::create_new(path).valid());
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_FALSE(delete_file(path));
    EXPECT_EQ(last_error(), kErrorInvalidName);
  }
  for (const std::u16string& folder : {u"\\\\.\\" + dir.win("a"), u"//?/" + slashed + u"/a"}) {
    SCOPED_TRACE(utf16_to_utf8(folder));
    EXPECT_FALSE(DirectoryReader::open(folder).valid());
    EXPECT_EQ(last_error(), kErrorInvalidName);
  }
  EXPECT_TRUE(path_exists(dir.win("a\\x.img")));
  EXPECT_FALSE(path_exists(dir.win("a\\new.img")));
  // Behind "\\?\" the same file is reached, its name taken as written.
  EXPECT_TRUE(File::open_exclusive(u"\\\\?\\" + dir.win("a\\x.img"), File::Access::read).valid())
      << last_error();
}

// Behind the prefix a drive with nothing after it is the volume's device: neither the drive's
// current folder, as "C:" is, nor its root, as "\\?\C:\" is.
TEST(FileNames, AVerbatimDriveAloneIsNoFolder) {
  test::TempDir dir;
  const std::u16string device = u"\\\\?\\" + dir.win().substr(0, 2);
  EXPECT_FALSE(file_status(device).has_value());
  EXPECT_NE(last_error(), kErrorSuccess);
  EXPECT_FALSE(DirectoryReader::open(device).valid());
  EXPECT_NE(last_error(), kErrorSuccess);
  EXPECT_TRUE(DirectoryReader::open(device + u"\\").valid()) << last_error();
}

TEST(FileNames, AFileNameEndingInASeparatorIsReadAsAFoldersAndRefused) {
  test::TempDir dir;
  test::make_host_folder(dir.host("a"));
  test::write_host_file(dir.host("a/x.img"), "x");
  const std::u16string file = dir.win("a\\x.img\\");
  EXPECT_FALSE(file_status(file).has_value());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(File::open_exclusive(file, File::Access::read).valid());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(delete_file(file));
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(weakly_canonical(file).has_value());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(File::create_new(file).valid());
  EXPECT_TRUE(path_exists(dir.win("a\\x.img")));
  EXPECT_FALSE(DirectoryReader::open(dir.win("a\\x.img")).valid());
  EXPECT_EQ(last_error(), kErrorDirectory);
  // A missing name so written is no file to create, and is missing to every other call.
  const std::u16string missing = dir.win("a\\t.img\\");
  EXPECT_FALSE(File::create_new(missing).valid());
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_FALSE(path_exists(dir.win("a\\t.img")));
  const std::optional<FileStatus> status = file_status(missing);
  ASSERT_TRUE(status) << last_error();
  EXPECT_FALSE(status->exists);
  EXPECT_FALSE(File::open_exclusive(missing, File::Access::read).valid());
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

// A "." or ".." that ends a path is resolved without leaving a separator behind: "a\x.img\."
// is the file "a\x.img" to the system, and to the path's normal form, which keys and names what
// the module keeps (member images, their sidecars, the config). Every file call reads it so too.
TEST(FileNames, AFinalDotAfterAFileNameNamesThatFile) {
  test::TempDir dir;
  test::make_host_folder(dir.host("a"));
  test::write_host_file(dir.host("a/x.img"), "x");
  for (const char* name : {"a\\x.img\\.", "a\\x.img\\y\\.."}) {
    SCOPED_TRACE(name);
    const std::u16string path = dir.win(name);
    EXPECT_EQ(require_absolute_normal(path), dir.win("a\\x.img"));
    const std::optional<FileStatus> status = file_status(path);
    ASSERT_TRUE(status) << last_error();
    EXPECT_TRUE(status->exists && status->is_regular);
    EXPECT_TRUE(File::open_exclusive(path, File::Access::read).valid()) << last_error();
  }
  // A new file so named is created under the name the normal form keeps.
  File made = File::create_new(dir.win("a\\n.img\\."));
  EXPECT_TRUE(made.valid()) << last_error();
  EXPECT_TRUE(made.close());
  const std::optional<FileStatus> status = file_status(dir.win("a\\n.img"));
  ASSERT_TRUE(status) << last_error();
  EXPECT_TRUE(status->exists && status->is_regular);
}

TEST(FileNames, ABareDriveIsItsCurrentFolder) {
  const std::u16string current = current_directory();
  ASSERT_FALSE(current.empty()) << last_error();
  const std::u16string drive = current.substr(0, 2);
  const auto names = [&current](std::u16string_view folder) {
    std::vector<std::u16string> found;
    DirectoryReader reader = DirectoryReader::open(folder);
    EXPECT_TRUE(reader.valid()) << last_error();
    DirectoryEntry entry;
    while (reader.valid() && reader.next(entry)) {
      // Each entry's path names it again from where the listing was opened.
      EXPECT_EQ(absolute_normal(entry.path), join_path(current, filename(entry.path)));
      found.push_back(filename(entry.path));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::u16string> listed = names(drive);
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(listed, names(current));
  EXPECT_TRUE(flush_folder_durable(drive)) << last_error();
}

}  // namespace
}  // namespace korven::platform
