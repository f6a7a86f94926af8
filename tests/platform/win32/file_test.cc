// Files, share modes, folders and paths on the Win32 platform.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/handle.h"
#include "platform/host_root.h"
#include "platform/path_identity.h"
#include "platform/read_only_file.h"
#include "platform/shared_read_file.h"
#include "platform/win32/native.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "tests/platform/win32/win32_fixture.h"

namespace korven::platform {
namespace {

using test::Win32TempFolder;

void make_file(const std::u16string& path, std::string_view content) {
  File file = File::create_new(path);
  ASSERT_TRUE(file.valid()) << last_error();
  ASSERT_TRUE(file.write_at(0, content.data(), content.size()));
}

std::wstring wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

void make_folder(const std::u16string& path) {
  ASSERT_TRUE(CreateDirectoryW(wide(path).c_str(), nullptr));
}

TEST(Win32File, NoSharingKeepsEveryOtherOpenOut) {
  Win32TempFolder dir;
  const std::u16string path = dir / u"image";
  File held = File::create_new(path);
  ASSERT_TRUE(held.valid()) << last_error();

  EXPECT_FALSE(File::create_new(path).valid());
  EXPECT_EQ(last_error(), kErrorFileExists);
  EXPECT_FALSE(File::open_exclusive(path, File::Access::read).valid());
  EXPECT_EQ(last_error(), kErrorSharingViolation);
  EXPECT_FALSE(ReadOnlyFile::open(path).valid());
  EXPECT_EQ(last_error(), kErrorSharingViolation);
  EXPECT_EQ(open_file_shared_read(path), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorSharingViolation);
  // Asking only about the file needs no share.
  std::optional<FileStatus> status = file_status(path);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exists && status->is_regular);

  ASSERT_TRUE(held.close());
  File again = File::open_exclusive(path, File::Access::read_write);
  EXPECT_TRUE(again.valid()) << last_error();
}

// A look at a file someone writes, as the image scan takes one: only a holder that shares
// nothing keeps it out.
TEST(Win32File, SharingAllReadsBesideAWriterButNotBesideAnExclusiveHolder) {
  Win32TempFolder dir;
  const std::u16string path = dir / u"image";
  make_file(path, "abc");
  HANDLE writer = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()),
                              GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(open_file_shared_read(path), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorSharingViolation);
  const Handle look = open_file_shared_all(path);
  ASSERT_NE(look, kInvalidHandle) << last_error();
  EXPECT_TRUE(close_handle(look));
  CloseHandle(writer);

  File held = File::open_exclusive(path, File::Access::read);
  ASSERT_TRUE(held.valid());
  EXPECT_EQ(open_file_shared_all(path), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorSharingViolation);
}

// Beyond MAX_PATH without the system's long-path setting: the file calls take the "\\?\"
// form, and a path with "." and ".." still names what it says.
TEST(Win32File, PathsLongerThanMaxPath) {
  Win32TempFolder dir;
  std::u16string folder = dir.path();
  for (int i = 0; i < 3; ++i) {
    folder += u"\\" + std::u16string(100, static_cast<char16_t>(u'a' + i));
    ASSERT_TRUE(
        CreateDirectoryW(reinterpret_cast<const wchar_t*>((u"\\\\?\\" + folder).c_str()), nullptr));
  }
  const std::u16string path = folder + u"\\member.img";
  ASSERT_GT(path.size(), 300u);
  File file = File::create_new(path);
  ASSERT_TRUE(file.valid()) << last_error();
  EXPECT_TRUE(file.set_size(1 << 20));
  EXPECT_TRUE(file.close());
  const std::u16string other_spelling =
      folder + u"\\.\\..\\" + folder.substr(folder.size() - 100) + u"/member.img";
  std::optional<FileStatus> status = file_status(other_spelling);
  ASSERT_TRUE(status) << last_error();
  EXPECT_TRUE(status->exists && status->is_regular);
  EXPECT_EQ(status->size, 1u << 20);
  EXPECT_TRUE(File::open_exclusive(other_spelling, File::Access::read_write).valid())
      << last_error();
  EXPECT_TRUE(path_exists(path));
  DirectoryReader reader = DirectoryReader::open(folder);
  ASSERT_TRUE(reader.valid()) << last_error();
  DirectoryEntry entry;
  ASSERT_TRUE(reader.next(entry));
  EXPECT_EQ(entry.path, path);
  EXPECT_TRUE(delete_file(path)) << last_error();
  EXPECT_FALSE(path_exists(path));
}

// What reaches the system: Wine takes long paths in every form, Windows without its long-path
// setting only behind "\\?\", where it normalises nothing. So names that its plain rules would
// change (a trailing dot, a last name's trailing space or device name) never get there; paths
// already behind "\\?\" or "\\.\" are taken as written. A folder opened as one is named as a
// folder, also when no prefix is added.
TEST(Win32File, FilePathsReachTheSystemInTheirLongForm) {
  struct Case {
    std::u16string_view given;
    std::optional<std::wstring_view> passed;
  };
  const Case files[] = {
      {u"C:\\pools\\a.img", L"\\\\?\\C:\\pools\\a.img"},
      {u"c:/pools/./x/../a.img", L"\\\\?\\c:\\pools\\a.img"},
      {u"C:\\pools\\", L"\\\\?\\C:\\pools\\"},
      {u"\\\\server\\share\\a.img", L"\\\\?\\UNC\\server\\share\\a.img"},
      {u"//server/share/dir/../a.img", L"\\\\?\\UNC\\server\\share\\a.img"},
      {u"\\\\?\\C:\\a.img", L"\\\\?\\C:\\a.img"},
      {u"\\\\.\\PhysicalDrive0", std::nullopt},
      {u"//?/C:/a.img", std::nullopt},
      {u"a.img", L"a.img"},
      {u"C:a.img", L"C:a.img"},
      {u"\\a.img", L"\\a.img"},
      {u"\\\\?\\C:\\a.img.", L"\\\\?\\C:\\a.img."},
      {u"\\\\.\\NUL", std::nullopt},
      {u"NUL", std::nullopt},
      {u"C:\\pools \\con\\a.img", L"\\\\?\\C:\\pools \\con\\a.img"},
      {u"C:\\pools\\a.img.", std::nullopt},
      {u"C:\\pools.\\a.img", std::nullopt},
      {u"\\\\server\\share\\com1.img", std::nullopt},
      {u"a.img ", std::nullopt},
  };
  const Case folders[] = {
      {u"C:\\pools\\con", L"\\\\?\\C:\\pools\\con"},
      {u"C:\\pools\\sp ", L"\\\\?\\C:\\pools\\sp "},
      {u"pools\\con", L"pools\\con\\"},
      {u"C:\\", L"\\\\?\\C:\\"},
      {u"C:\\pools\\dot.", std::nullopt},
  };
  const auto check = [](const Case& c, const std::optional<std::wstring>& passed) {
    EXPECT_EQ(passed.has_value(), c.passed.has_value()) << utf16_to_utf8(c.given);
    if (passed && c.passed) {
      EXPECT_EQ(*passed, *c.passed) << utf16_to_utf8(c.given);
    } else if (!passed) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
  };
  for (const Case& c : files) {
    SetLastError(0);
    check(c, win32::long_path(c.given));
  }
  for (const Case& c : folders) {
    SetLastError(0);
    check(c, win32::long_folder_path(c.given));
  }
}

TEST(Win32File, SharedReadLetsReadersInAndKeepsWritersOut) {
  Win32TempFolder dir;
  const std::u16string path = dir / u"script.ps1";
  make_file(path, "abc");
  const Handle shared = open_file_shared_read(path);
  ASSERT_NE(shared, kInvalidHandle) << last_error();
  uint64_t size = 0;
  EXPECT_TRUE(get_file_size(shared, size));
  EXPECT_EQ(size, 3u);

  ReadOnlyFile reader = ReadOnlyFile::open(path);
  ASSERT_TRUE(reader.valid()) << last_error();
  char buffer[8] = {};
  EXPECT_EQ(reader.read_some(1, buffer, sizeof buffer), std::optional<size_t>(2));
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(reader.read_some(3, buffer, sizeof buffer), std::optional<size_t>(0));
  EXPECT_EQ(reader.read_some(uint64_t{1} << 63, buffer, 1), std::nullopt);
  EXPECT_EQ(last_error(), kErrorSeek);
  EXPECT_FALSE(File::open_exclusive(path, File::Access::read).valid());
  EXPECT_EQ(last_error(), kErrorSharingViolation);
  EXPECT_TRUE(close_handle(shared));
}

// The file is not sparse: sizing it allocates the 5 GiB. Under Wine the host stores it
// sparsely all the same, so the test takes no room there.
TEST(Win32File, TransfersAtOffsetsBeyondFourGiB) {
  Win32TempFolder dir;
  File file = File::create_new(dir / u"member");
  ASSERT_TRUE(file.valid());
  constexpr uint64_t kSize = uint64_t{5} << 30;
  ASSERT_TRUE(file.set_size(kSize)) << last_error();
  EXPECT_EQ(file.size(), std::optional<uint64_t>(kSize));

  const std::string data = "korven";
  const uint64_t offset = (uint64_t{4} << 30) + 7;
  ASSERT_TRUE(file.write_at(offset, data.data(), data.size()));
  std::string back(data.size(), '\0');
  ASSERT_TRUE(file.read_at(offset, back.data(), back.size()));
  EXPECT_EQ(back, data);
  char zero = 1;
  ASSERT_TRUE(file.read_at(kSize - 1, &zero, 1));
  EXPECT_EQ(zero, 0);
  ASSERT_TRUE(file.flush_durable());

  EXPECT_FALSE(file.read_at(kSize - 1, back.data(), 2));
  EXPECT_EQ(last_error(), kErrorHandleEof);
  EXPECT_FALSE(file.read_at(uint64_t{1} << 63, back.data(), 1));
  EXPECT_EQ(last_error(), kErrorSeek);
  ASSERT_TRUE(file.set_size(10));
  EXPECT_EQ(file.size(), std::optional<uint64_t>(10));
}

TEST(Win32File, OnlyRegularFilesOpen) {
  Win32TempFolder dir;
  EXPECT_FALSE(File::open_exclusive(dir.path(), File::Access::read).valid());
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  EXPECT_FALSE(ReadOnlyFile::open(dir.path()).valid());
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  // A device name does not reach the system as a file name; the device itself does not open.
  EXPECT_EQ(open_file_shared_read(u"NUL"), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorInvalidName);
  EXPECT_EQ(open_file_shared_read(u"\\\\?\\NUL"), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  EXPECT_FALSE(File::open_exclusive(dir / u"missing", File::Access::read).valid());
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

TEST(Win32File, StatusExistenceIdentityAndDeletion) {
  Win32TempFolder dir;
  const std::u16string path = dir / u"Config.json";
  make_file(path, "{}");
  std::optional<FileStatus> status = file_status(path);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->size, 2u);
  EXPECT_TRUE(file_status(dir.path())->is_directory);
  EXPECT_FALSE(file_status(dir / u"none")->exists);
  EXPECT_FALSE(file_status(dir / u"none\\deeper")->exists);

  EXPECT_EQ(same_file(path, dir / u"sub\\..\\CONFIG.JSON"), std::optional<bool>(true));
  make_file(dir / u"other", "{}");
  EXPECT_EQ(same_file(path, dir / u"other"), std::optional<bool>(false));
  EXPECT_FALSE(same_file(path, dir / u"none"));
  EXPECT_EQ(last_error(), kErrorFileNotFound);

  EXPECT_TRUE(path_exists(path));
  EXPECT_TRUE(delete_file(path));
  EXPECT_FALSE(path_exists(path));
  EXPECT_FALSE(delete_file(path));
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

TEST(Win32File, ReplaceSwapsFilesButNotFolders) {
  Win32TempFolder dir;
  make_file(dir / u"new", "new");
  make_file(dir / u"old", "old!");
  ASSERT_TRUE(replace_file_durable(dir / u"new", dir / u"old")) << last_error();
  EXPECT_FALSE(path_exists(dir / u"new"));
  EXPECT_EQ(file_status(dir / u"old")->size, 3u);

  make_file(dir / u"again", "x");
  const std::u16string folder = dir / u"folder";
  make_folder(folder);
  EXPECT_FALSE(replace_file_durable(dir / u"again", folder));
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  EXPECT_TRUE(path_exists(dir / u"again"));
}

TEST(Win32Directory, ListsEntriesWithTheirKinds) {
  Win32TempFolder dir;
  make_file(dir / u"a.img", "");
  const std::u16string sub = dir / u"sub";
  make_folder(sub);
  DirectoryReader reader = DirectoryReader::open(dir.path());
  ASSERT_TRUE(reader.valid());
  std::vector<std::u16string> files;
  std::vector<std::u16string> folders;
  DirectoryEntry entry;
  while (reader.next(entry)) {
    if (entry.kind == DirectoryEntry::Kind::regular && entry.regular_target)
      files.push_back(entry.path);
    if (entry.kind == DirectoryEntry::Kind::directory) folders.push_back(entry.path);
  }
  EXPECT_EQ(last_error(), kErrorNoMoreFiles);
  EXPECT_EQ(files, std::vector<std::u16string>{dir / u"a.img"});
  EXPECT_EQ(folders, std::vector<std::u16string>{sub});

  DirectoryReader empty = DirectoryReader::open(sub);
  ASSERT_TRUE(empty.valid());
  EXPECT_FALSE(empty.next(entry));
  EXPECT_EQ(last_error(), kErrorNoMoreFiles);
  EXPECT_FALSE(DirectoryReader::open(dir / u"a.img").valid());
  EXPECT_EQ(last_error(), kErrorDirectory);
  EXPECT_FALSE(DirectoryReader::open(dir / u"missing").valid());
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

TEST(Win32Paths, RelativePathsTakeTheCurrentDirectoryAndCanonicalFormsSpellStoredNames) {
  Win32TempFolder dir;
  make_file(dir / u"Pool.json", "{}");
  const std::u16string before = current_directory();
  ASSERT_TRUE(SetCurrentDirectoryW(wide(dir.path()).c_str()));
  EXPECT_TRUE(equal_ignore_case(current_directory(), dir.path()));
  EXPECT_TRUE(equal_ignore_case(absolute_normal(u"x\\..\\pool.json"), dir / u"pool.json"));
  EXPECT_TRUE(file_status(u"pool.json")->exists);

  std::optional<std::u16string> canonical = weakly_canonical(u"POOL.JSON");
  ASSERT_TRUE(canonical) << last_error();
  EXPECT_EQ(filename(*canonical), u"Pool.json");
  std::optional<std::u16string> partly = weakly_canonical(u".\\new\\..\\later\\file.json");
  ASSERT_TRUE(partly);
  EXPECT_TRUE(equal_ignore_case(*partly, dir / u"later\\file.json")) << utf16_to_utf8(*partly);
  ASSERT_TRUE(SetCurrentDirectoryW(wide(before).c_str()));
}

}  // namespace
}  // namespace korven::platform
