/*
 * Checks the path and name rules: validate_v6_path for v6 paths, validate_file_name for flat
 * names, the path field encoding, attribute normalisation, and splitting a path into parent and
 * leaf. Refusals are turned into their messages by refusal, so each table pairs an input with the
 * message expected, where an empty message means accepted. The tables also pin which fault wins:
 * total length is checked before any component, components are checked from the first, and a
 * truncated sequence is reported before a bad continuation byte.
 */
#include "engine/state/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/error.h"

namespace korven {
namespace {

struct PathCase {
  std::string path;
  const char* message;  // nullptr: accepted
};

// Runs `check` on `input` and returns the message of the Error it threw ("" when none),
// after making sure the Error carries `code`.
template <typename Check>
std::string refusal(Check check, ErrorCode code) {
  // Exceptions that are not Error escape the try block and fail the test.
  try {
    check();
  } catch (const Error& e) {
    EXPECT_EQ(e.code, code) << e.what();
    return e.what();
  }
  return "";
}

// Every v6 refusal, the length refusal included, must carry invalid_path.
std::string v6_refusal(const std::string& path) {
  return refusal([&] { validate_v6_path(path); }, ErrorCode::invalid_path);
}

// A path of `bytes` bytes made of valid components of at most 255 bytes.
std::string long_path(size_t bytes) {
  std::string path;
  while (path.size() < bytes) {
    if (!path.empty()) path += '/';
    path += std::string(std::min<size_t>(200, bytes - path.size()), 'x');
  }
  return path;
}

TEST(V6PathRules, TableOfPathsAndTheirMessages) {
  // Component length counts UTF-16 units, not bytes. 255 copies of the three-byte character (765
  // bytes) pass, 127 astral characters plus "z" make 255 units and pass, and 128 astral characters
  // make 256 units and fail.
  const std::string bmp_char = "\xE4\xB8\xAD";         // U+4E2D, one UTF-16 unit
  const std::string astral_char = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::vector<PathCase> cases = {
      {"a", nullptr},
      {"docs/a.txt", nullptr},
      {".hidden", nullptr},
      {"a b/c", nullptr},
      {"", "invalid v6 path length"},
      {long_path(1024), nullptr},
      {long_path(1025), "invalid v6 path length"},
      {long_path(1024 - 4) + "/a*b", "invalid Windows path component"},
      {long_path(1025 - 4) + "/a*b", "invalid v6 path length"},
      {"a/", "empty path component"},
      {"a/b/", "empty path component"},
      {"a./", "invalid Windows path component"},  // the component before "/" is checked first
      {"/a", "invalid v6 path component"},
      {"/", "invalid v6 path component"},
      {"a//b", "invalid v6 path component"},
      {"a/./b", "invalid v6 path component"},
      {"a/../b", "invalid v6 path component"},
      {"..", "invalid v6 path component"},
      {std::string(255, 'n'), nullptr},
      {std::string(256, 'n'), "invalid v6 path component"},
      {[&] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += bmp_char;
         return s;
       }(),
       nullptr},
      {[&] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += astral_char;
         return s + "z";
       }(),
       nullptr},
      {[&] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += astral_char;
         return s;
       }(),
       "invalid v6 path component"},
      {"\xC0\x80", "invalid UTF-8 path"},
      {"\xC1\xBF", "invalid UTF-8 path"},
      {"a\x80", "invalid UTF-8 path"},
      {"\xF5\x80\x80\x80", "invalid UTF-8 path"},
      {"\xFF", "invalid UTF-8 path"},
      {"\xC3\x28", "invalid UTF-8 path"},
      {"\xE2\x82", "truncated UTF-8 path"},
      {"a\xE2", "truncated UTF-8 path"},
      {"\xE2/x", "truncated UTF-8 path"},    // a sequence never runs across "/"
      {"\xE2\x28", "truncated UTF-8 path"},  // the count comes before the continuation check
      {"\xE2\x28\xA1", "invalid UTF-8 path"},
      {"\xE0\x80\x80", "invalid Unicode path component"},      // overlong
      {"\xF0\x8F\xBF\xBF", "invalid Unicode path component"},  // overlong
      {"\xED\xA0\x80", "invalid Unicode path component"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid Unicode path component"},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", nullptr},                           // U+10FFFF
      {"a\tb", "invalid Unicode path component"},
      {"a\x7F", "invalid Unicode path component"},
      {std::string("a\0b", 3), "invalid Unicode path component"},
      {"\xC2\x80", nullptr},  // U+0080 is not a control character here
      {"a.", "invalid Windows path component"},
      {"a ", "invalid Windows path component"},
      {"dir./b", "invalid Windows path component"},
      {"a\"b", "invalid Windows path component"},
      {"a*b", "invalid Windows path component"},
      {"a:b", "invalid Windows path component"},
      {"a<b", "invalid Windows path component"},
      {"a>b", "invalid Windows path component"},
      {"a?b", "invalid Windows path component"},
      {"a\\b", "invalid Windows path component"},
      {"a|b", "invalid Windows path component"},
      {"con", "reserved Windows device name"},
      {"Con.txt", "reserved Windows device name"},
      {"PRN", "reserved Windows device name"},
      {"aux.tar.gz", "reserved Windows device name"},
      {"nul", "reserved Windows device name"},
      {"lpt9.log", "reserved Windows device name"},
      {"com1", "reserved Windows device name"},
      {"COM\xC2\xB9", "reserved Windows device name"},
      {"lpt\xC2\xB2.x", "reserved Windows device name"},
      {"COM\xC2\xB3", "reserved Windows device name"},
      {"docs/nul/x", "reserved Windows device name"},
      {"COM0", nullptr},
      {"LPT0", nullptr},
      {"COM10", nullptr},
      {"CONIN", nullptr},
      {"con_", nullptr},
      {"auxiliary", nullptr},
      {"COM\xC2\xB4", nullptr},  // acute accent, not a superscript digit
      {"x.con", nullptr},
  };
  // The trace prints the path, since the message alone does not say which row failed.
  for (const PathCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(v6_refusal(c.path), c.message ? c.message : "");
  }
}

TEST(V6PathRules, ComponentsAreCheckedInOrderFromTheFirst) {
  // The first component's fault wins over a worse one later in the path.
  EXPECT_EQ(v6_refusal("a./\xC0\x80"), "invalid Windows path component");
  // The reserved name in the first component is reported, although the path also ends in an empty
  // component.
  EXPECT_EQ(v6_refusal("con/a/"), "reserved Windows device name");
  EXPECT_EQ(v6_refusal("ok/\xE2/"), "truncated UTF-8 path");
}

// Flat names are checked only for length, for "", "." and "..", for slashes and backslashes, and
// for the bytes 0x00, 0x1F and 0x7F. Anything else passes, "..." included.
TEST(FileNameRules, TableOfNames) {
  const std::vector<PathCase> cases = {
      {"a", nullptr},
      {std::string(255, 'n'), nullptr},
      {std::string(256, 'n'), "invalid file name"},
      {"", "invalid file name"},
      {".", "invalid file name"},
      {"..", "invalid file name"},
      {"...", nullptr},
      {"a/b", "invalid file name"},
      {"a\\b", "invalid file name"},
      {"a\x1F", "invalid file name"},
      {std::string("a\0", 2), "invalid file name"},
      {"a\x7F", "invalid file name"},
      {"\x80\xFF\xC0", nullptr},  // no UTF-8 rules for flat names
      {"con", nullptr},           // nor Windows rules
      {"a:b*?. ", nullptr},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(refusal([&] { validate_file_name(c.path); }, ErrorCode::invalid_path),
              c.message ? c.message : "");
  }
}

// The count is two bytes, little endian, followed by the raw bytes. 1024 gives 0x00 0x04, and ""
// gives only the two zero count bytes.
TEST(PathField, AppendsLittleEndianCountAndBytes) {
  std::vector<uint8_t> payload = {7};
  append_path_field(payload, "ab");
  EXPECT_EQ(payload, (std::vector<uint8_t>{7, 2, 0, 'a', 'b'}));

  std::vector<uint8_t> longest;
  append_path_field(longest, std::string(1024, 'x'));
  ASSERT_EQ(longest.size(), 1026u);
  EXPECT_EQ(longest[0], 0x00);
  EXPECT_EQ(longest[1], 0x04);

  std::vector<uint8_t> empty;
  append_path_field(empty, "");
  EXPECT_EQ(empty, (std::vector<uint8_t>{0, 0}));
}

TEST(PathField, TooLongAppendsNothing) {
  std::vector<uint8_t> payload = {1, 2};
  EXPECT_EQ(
      refusal([&] { append_path_field(payload, std::string(1025, 'x')); }, ErrorCode::invalid_path),
      "file path too long");
  // The length is checked before anything is written, so the payload keeps its original two bytes.
  EXPECT_EQ(payload, (std::vector<uint8_t>{1, 2}));
}

TEST(Attributes, NormalisedOrRefused) {
  struct Case {
    uint32_t in;
    bool directory;
    uint32_t out;  // 0: refused
  };
  // With nothing set, files get 0x80 and directories 0x10. 0x80 survives only alone on a file and
  // is dropped when combined (0x81 gives 0x1, 0xA7 gives 0x27). Directories always gain 0x10 and
  // lose 0x80 (0xB7 gives 0x37). 0x10 on a file and the bits 0x8, 0x40, 0x100 and 0x400 are
  // refused.
  const std::vector<Case> cases = {
      {0, false, 0x80},   {0, true, 0x10},    {0x80, false, 0x80},    {0x81, false, 0x1},
      {0x1, true, 0x11},  {0x80, true, 0x10}, {0x27, false, 0x27},    {0xA7, false, 0x27},
      {0xB7, true, 0x37}, {0x10, true, 0x10}, {0x10, false, 0},       {0x90, false, 0},
      {0x100, false, 0},  {0x100, true, 0},   {0x401, false, 0},      {0x421, true, 0},
      {0x8, false, 0},    {0x40, true, 0},    {0xFFFFFFFF, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.in << (c.directory ? " dir" : " file"));
    if (c.out != 0) {
      EXPECT_EQ(normalize_attributes(c.in, c.directory), c.out);
    } else {
      EXPECT_EQ(
          refusal([&] { normalize_attributes(c.in, c.directory); }, ErrorCode::invalid_argument),
          "unsupported file attributes");
    }
  }
}

// A single component has the parent "", and its leaf is the whole string. The empty path also has
// the parent "".
TEST(PathParts, ParentAndLeaf) {
  EXPECT_EQ(parent_path("a/b/c"), "a/b");
  EXPECT_EQ(parent_path("a"), "");
  EXPECT_EQ(parent_path(""), "");
  EXPECT_EQ(leaf_name("a/b/c"), "c");
  EXPECT_EQ(leaf_name("c"), "c");
}

}  // namespace
}  // namespace korven
