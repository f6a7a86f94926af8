/*
 * Table tests of the Windows path functions: root parsing, lexical normalisation, making a path
 * absolute against a given current directory, relative paths, the parent and filename split,
 * joining, removal of the verbatim prefix and ordinal case folding. Each row gives an input and
 * the exact text expected back, so the tables also fix separators, trailing backslashes and letter
 * case. show turns UTF-16 text into UTF-8 for the failure messages.
 */
#include "platform/win_path.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf.h"

namespace korven::platform {
namespace {

std::string show(std::u16string_view text) {
  return utf16_to_utf8_for_message(text);
}

struct RootCase {
  std::u16string_view path;
  std::u16string_view root_name;
  bool root_directory;
  bool absolute;
};

// "1:\\x" has no root name because only a letter makes a drive. "\\x" has a root directory but no
// name, so it is not absolute, while "\\\\server" alone counts as absolute.
TEST(WinPathTest, RootNameRootDirectoryAndAbsolute) {
  const RootCase cases[] = {
      {u"C:\\x", u"C:", true, true},
      {u"c:/x", u"c:", true, true},
      {u"C:", u"C:", false, false},
      {u"c:x", u"c:", false, false},
      {u"\\x", u"", true, false},
      {u"/x", u"", true, false},
      {u"x\\y", u"", false, false},
      {u"1:\\x", u"", false, false},
      {u"", u"", false, false},
      {u"\\\\server\\share\\x", u"\\\\server\\share", true, true},
      {u"//server/share/x", u"\\\\server\\share", true, true},
      {u"\\\\server\\share", u"\\\\server\\share", false, true},
      {u"\\\\server", u"\\\\server", false, true},
      {u"\\\\?\\C:\\x", u"\\\\?\\C:", true, true},
      {u"\\\\?\\UNC\\server\\share\\x", u"\\\\?\\UNC\\server\\share", true, true},
      {u"\\\\?\\Volume{0d5e}\\", u"\\\\?\\Volume{0d5e}", true, true},
      {u"\\\\.\\PhysicalDrive0", u"\\\\.\\PhysicalDrive0", false, true},
      {u"\\\\.\\C:", u"\\\\.\\C:", false, true},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(show(c.path));
    EXPECT_EQ(root_name(c.path), c.root_name);
    EXPECT_EQ(has_root_directory(c.path), c.root_directory);
    EXPECT_EQ(is_absolute(c.path), c.absolute);
  }
}

struct Pair {
  std::u16string_view in;
  std::u16string_view out;
};

// ".." at a root is dropped, so "C:\\..\\..\\x" gives "C:\\x". In a relative path it is kept:
// "a\\..\\.." gives "..". "a\\.." gives "." but the empty path stays empty.
TEST(WinPathTest, LexicallyNormal) {
  const Pair cases[] = {
      {u"C:\\Pools\\A.IMG", u"C:\\Pools\\A.IMG"},
      {u"c:/pools//a.img", u"c:\\pools\\a.img"},
      {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"},
      {u"C:\\..", u"C:\\"},
      {u"C:\\..\\..\\x", u"C:\\x"},
      {u"C:\\a\\..", u"C:\\"},
      // A path that ended in a folder keeps saying so.
      {u"C:\\a\\b\\..", u"C:\\a\\"},
      {u"C:\\a\\.", u"C:\\a\\"},
      {u"C:\\a\\b\\", u"C:\\a\\b\\"},
      {u"a\\..", u"."},
      {u".", u"."},
      {u".\\", u"."},
      {u"", u""},
      {u"a\\..\\..", u".."},
      {u"..\\..\\a", u"..\\..\\a"},
      {u"..\\a\\..", u".."},
      {u"C:a\\..\\..\\b", u"C:..\\b"},
      {u"C:a\\..", u"C:"},
      {u"\\x\\.\\y", u"\\x\\y"},
      {u"\\..\\x", u"\\x"},
      {u"\\\\server\\share\\x\\..\\y", u"\\\\server\\share\\y"},
      {u"//server/share/x", u"\\\\server\\share\\x"},
      {u"\\\\server\\share\\..", u"\\\\server\\share\\"},
      {u"\\\\?\\C:\\x\\..\\y", u"\\\\?\\C:\\y"},
      {u"\\\\.\\PhysicalDrive0", u"\\\\.\\PhysicalDrive0"},
  };
  for (const Pair& c : cases) {
    EXPECT_EQ(lexically_normal(c.in), c.out) << show(c.in);
  }
}

// Normalising a normal form changes nothing, and a name that reads as a drive never comes to
// lead a relative path, where it would start to name that drive.
TEST(WinPathTest, LexicallyNormalIsIdempotent) {
  // A component that reads as a drive and would end up leading the path gets ".\\" in front:
  // "a\\..\\C:x" gives ".\\C:x". After a root or a drive no prefix is needed, so "C:\\..\\D:x"
  // gives "C:\\D:x".
  const Pair cases[] = {
      {u".\\C:.", u".\\C:."},      {u"a\\..\\C:x", u".\\C:x"}, {u".\\c:\\y", u".\\c:\\y"},
      {u"a\\..\\C:", u".\\C:"},    {u"..\\C:x", u"..\\C:x"},   {u"C:\\..\\D:x", u"C:\\D:x"},
      {u"C:a\\..\\D:x", u"C:D:x"},
  };
  for (const Pair& c : cases) {
    EXPECT_EQ(lexically_normal(c.in), c.out) << show(c.in);
  }
  const std::u16string_view forms[] = {
      u".\\C:.",
      u"./C:",
      u"a\\..\\Z:\\x",
      u"x\\..\\..\\C:y",
      u"C:.",
      u"C:..",
      u"C:\\.\\.",
      u"C:a\\..\\..",
      u"\\..\\C:x",
      u"\\\\s\\h\\..\\C:x",
      u"\\\\?\\C:\\..\\D:",
      u"\\\\.\\X\\..",
      u"\\\\?\\UNC\\s\\h\\..",
      u"//s/h//.//",
      u"\\\\",
      u"\\\\\\x",
      u"..\\.\\..\\",
      u"a\\.\\",
      u"a:",
      u"a:b\\..\\..\\c:",
      u".",
      u"..",
      u"\\",
      u"/./../",
  };
  // Each form goes through lexically_normal twice, and the second pass must change nothing.
  for (std::u16string_view form : forms) {
    const std::u16string once = lexically_normal(form);
    EXPECT_EQ(lexically_normal(once), once) << show(form);
  }
}

// The current directory is a fixed string, so no system call is involved. ".." is not resolved
// here, and "/x/a.img" keeps its forward slashes after the drive.
TEST(WinPathTest, MakeAbsoluteAgainstCurrentDirectory) {
  const std::u16string_view cwd = u"C:\\work\\dir";
  const Pair cases[] = {
      {u"a.img", u"C:\\work\\dir\\a.img"},
      {u"..\\a.img", u"C:\\work\\dir\\..\\a.img"},
      {u"\\x\\a.img", u"C:\\x\\a.img"},
      {u"/x/a.img", u"C:/x/a.img"},
      // Drive-relative: the current directory when the drive matches (in any case), else the
      // root of that drive.
      {u"c:a.img", u"C:\\work\\dir\\a.img"},
      {u"C:", u"C:\\work\\dir"},
      {u"D:a.img", u"D:\\a.img"},
      {u"D:", u"D:\\"},
      // Absolute paths are left alone.
      {u"D:\\y\\..\\z", u"D:\\y\\..\\z"},
      {u"\\\\srv\\sh\\a", u"\\\\srv\\sh\\a"},
      {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {u"", u""},
  };
  for (const Pair& c : cases) {
    EXPECT_EQ(make_absolute(c.in, cwd), c.out) << show(c.in);
  }
  // A root as current directory gives no doubled backslash. Under a share, a rooted path starts at
  // the share root, "\\\\srv\\sh".
  EXPECT_EQ(make_absolute(u"a", u"C:\\"), u"C:\\a");
  EXPECT_EQ(make_absolute(u"\\x", u"\\\\srv\\sh\\dir"), u"\\\\srv\\sh\\x");
  EXPECT_EQ(make_absolute(u"a", u"\\\\srv\\sh\\dir"), u"\\\\srv\\sh\\dir\\a");
}

TEST(WinPathTest, AbsoluteNormalFormsCompareEqualIgnoringCase) {
  const std::u16string_view cwd = u"C:\\Pools";
  // The key first makes the path absolute, then normalises it. Example: "\\pools\\x\\..\\A.img"
  // gives "C:\\pools\\x\\..\\A.img", then "C:\\pools\\A.img", equal to the target apart from case.
  auto key = [&](std::u16string_view p) { return lexically_normal(make_absolute(p, cwd)); };
  const std::u16string_view same[] = {
      u"C:\\Pools\\A.IMG", u"c:/pools/a.img",        u"a.img",
      u"c:A.img",          u"\\pools\\x\\..\\A.img", u"C:\\Pools\\.\\a.IMG",
  };
  for (std::u16string_view p : same) {
    EXPECT_TRUE(equal_ignore_case(key(p), u"C:\\Pools\\a.img"))
        << show(p) << " -> " << show(key(p));
  }
  EXPECT_FALSE(equal_ignore_case(key(u"a.img2"), u"C:\\Pools\\a.img"));
  // "D:a.img" resolves to the root of D:, not under C:\\Pools.
  EXPECT_FALSE(equal_ignore_case(key(u"D:a.img"), u"C:\\Pools\\a.img"));
}

struct RelativeCase {
  std::u16string_view path;
  std::u16string_view base;
  std::u16string_view relative;
};

TEST(WinPathTest, LexicallyRelative) {
  // An empty result means no relative form exists. A trailing backslash on the base is ignored,
  // but one on the path is kept, as in "Sub\\". "C:a" and "C:\\" differ because one is relative to
  // the drive and the other rooted.
  const RelativeCase cases[] = {
      {u"C:\\Pools\\a.img", u"C:\\Pools", u"a.img"},
      {u"C:\\Pools\\a.img", u"C:\\Pools\\", u"a.img"},
      {u"c:\\Pools\\a.img", u"C:\\Pools", u"a.img"},
      {u"C:\\Images\\b.img", u"C:\\Pools", u"..\\Images\\b.img"},
      {u"C:\\b.img", u"C:\\Pools\\Sub", u"..\\..\\b.img"},
      {u"C:\\Pools", u"C:\\Pools\\Sub", u".."},
      {u"C:\\Pools", u"C:\\Pools", u"."},
      {u"C:\\Pools\\Sub\\", u"C:\\Pools", u"Sub\\"},
      {u"\\\\srv\\sh\\a.img", u"\\\\srv\\sh\\", u"a.img"},
      // Different roots have no relative form.
      {u"D:\\a.img", u"C:\\Pools", u""},
      {u"\\\\srv\\sh\\a.img", u"C:\\Pools", u""},
      {u"C:\\a", u"\\a", u""},
      {u"C:a", u"C:\\", u""},
      // Climbing out of a ".." in the base cannot be expressed.
      {u"a", u"..", u""},
      {u"a", u"..\\..\\b", u""},
      // A filename that reads as a drive would change meaning.
      {u"x\\D:y", u"x", u""},
  };
  for (const RelativeCase& c : cases) {
    EXPECT_EQ(lexically_relative(c.path, c.base), c.relative)
        << show(c.path) << " from " << show(c.base);
  }
}

TEST(WinPathTest, ParentPathAndFilename) {
  // The third field holds the filename. Repeated separators go with the parent, so "C:\\a\\\\b"
  // has parent "C:\\a". A root or a device path is its own parent, with an empty filename.
  const RelativeCase cases[] = {
      // path, parent, filename
      {u"C:\\a\\b.img", u"C:\\a", u"b.img"},
      {u"C:\\a", u"C:\\", u"a"},
      {u"C:\\", u"C:\\", u""},
      {u"C:", u"C:", u""},
      {u"C:a", u"C:", u"a"},
      {u"C:\\a\\", u"C:\\a", u""},
      {u"C:\\a\\\\b", u"C:\\a", u"b"},
      {u"/a/b", u"\\a", u"b"},
      {u"a", u"", u"a"},
      {u"..", u"", u".."},
      {u"", u"", u""},
      {u"\\\\srv\\sh\\x", u"\\\\srv\\sh\\", u"x"},
      {u"\\\\srv\\sh", u"\\\\srv\\sh", u""},
      {u"\\\\?\\C:\\", u"\\\\?\\C:\\", u""},
      {u"\\\\.\\PhysicalDrive0", u"\\\\.\\PhysicalDrive0", u""},
  };
  for (const RelativeCase& c : cases) {
    EXPECT_EQ(parent_path(c.path), c.base) << show(c.path);
    EXPECT_EQ(filename(c.path), c.relative) << show(c.path);
  }
}

TEST(WinPathTest, JoinPath) {
  EXPECT_EQ(join_path(u"C:\\a", u"b"), u"C:\\a\\b");
  EXPECT_EQ(join_path(u"C:\\", u"b"), u"C:\\b");
  // A rooted second part is placed under the first, not in place of it.
  EXPECT_EQ(join_path(u"C:\\a", u"\\b"), u"C:\\a\\b");
  EXPECT_EQ(join_path(u"", u"\\b"), u"\\b");
  // A bare drive is its current folder, a separator after it its root.
  EXPECT_EQ(join_path(u"C:", u"b"), u"C:b");
  EXPECT_EQ(join_path(u"c:", u"\\b"), u"c:b");
  EXPECT_EQ(join_path(u"C:x", u"b"), u"C:x\\b");
  // "C:" becomes "C:.\\" so the drive's current folder does not turn into its root "C:\\". The
  // empty path stays empty.
  EXPECT_EQ(as_folder_path(u"C:"), u"C:.\\");
  EXPECT_EQ(as_folder_path(u"C:\\"), u"C:\\");
  EXPECT_EQ(as_folder_path(u"C:x"), u"C:x\\");
  EXPECT_EQ(as_folder_path(u""), u"");
}

TEST(WinPathTest, WithoutVerbatimPrefix) {
  // Only a drive with its root, or "UNC" in any case followed by a server, loses the prefix;
  // "UNC\\" becomes the leading "\\\\" of the share path.
  EXPECT_EQ(without_verbatim_prefix(u"\\\\?\\C:\\p\\pool.json"), u"C:\\p\\pool.json");
  EXPECT_EQ(without_verbatim_prefix(u"\\\\?\\c:\\"), u"c:\\");
  EXPECT_EQ(without_verbatim_prefix(u"\\\\?\\UNC\\server\\share\\p"), u"\\\\server\\share\\p");
  EXPECT_EQ(without_verbatim_prefix(u"\\\\?\\unc\\server\\share"), u"\\\\server\\share");
  // Nothing else has a plain form: the volume's device, a volume GUID, "UNC" without a server.
  for (std::u16string_view kept : {u"\\\\?\\C:", u"\\\\?\\C:x", u"\\\\?\\Volume{0d5e}\\x",
                                   u"\\\\?\\UNC\\", u"\\\\.\\C:\\x", u"//?/C:/x", u"C:\\x", u"x"}) {
    EXPECT_EQ(without_verbatim_prefix(kept), kept) << show(kept);
  }
}

TEST(WinPathTest, FoldCaseUpperCasesEachUnit) {
  const std::pair<char16_t, char16_t> cases[] = {
      {u'a', u'A'},           {u'Z', u'Z'},
      {u'1', u'1'},           {u'\u00E9', u'\u00C9'},  // é
      {u'\u00FF', u'\u0178'},                          // ÿ
      {u'\u00F7', u'\u00F7'},                          // division sign: not a letter
      {u'\u00DF', u'\u00DF'},                          // sharp s has no one-unit upper case
      {u'\u0101', u'\u0100'},                          // Latin Extended-A pairs
      {u'\u0100', u'\u0100'}, {u'\u017E', u'\u017D'},
      {u'\u0131', u'\u0131'},  // dotless i does not become ASCII I
      {u'\u017F', u'\u017F'},  // nor long s ASCII S
      {u'\u03C9', u'\u03A9'},  // Greek
      {u'\u03C2', u'\u03A3'},  // final sigma
      {u'\u0451', u'\u0401'},  // Cyrillic
      {u'\u044F', u'\u042F'}, {u'\u0461', u'\u0460'},
      {u'\uFF41', u'\uFF21'},  // fullwidth
      {u'\xD83D', u'\xD83D'},  // surrogates stay
  };
  // fold_case maps one UTF-16 unit to one unit, and leaves a unit alone when it has no single-unit
  // upper case or would fold into ASCII from outside it.
  for (auto [in, out] : cases) {
    EXPECT_EQ(static_cast<int>(fold_case(in)), static_cast<int>(out)) << std::hex << int(in);
  }
}

TEST(WinPathTest, CompareOrdinalIgnoreCase) {
  // Folding each unit makes "ß" match itself and Ä match ä. The remaining cases show that a
  // shorter string sorts first when it is a prefix of the longer one.
  EXPECT_EQ(compare_ordinal_ignore_case(u"Straße\u00C4", u"STRAßE\u00E4"), 0);
  EXPECT_EQ(compare_ordinal_ignore_case(u"\u0416\u0443\u043A", u"\u0436\u0423\u041A"), 0);
  EXPECT_LT(compare_ordinal_ignore_case(u"abc", u"ABD"), 0);
  EXPECT_GT(compare_ordinal_ignore_case(u"abd", u"ABC"), 0);
  EXPECT_LT(compare_ordinal_ignore_case(u"ab", u"ABC"), 0);
  EXPECT_GT(compare_ordinal_ignore_case(u"abc", u"AB"), 0);
  // Letters fold to upper case, so '_' (0x5F) sorts after every letter.
  EXPECT_GT(compare_ordinal_ignore_case(u"_", u"a"), 0);
  // Dotless i keeps its own value under folding, so it never equals i.
  EXPECT_FALSE(equal_ignore_case(u"file", u"f\u0131le"));
}

}  // namespace
}  // namespace korven::platform
