/*
 * Tests read_mount_config on files written into a temporary folder: each refusal with its exact
 * message and byte offset, pool-name errors passed through, defaults, independence from layout,
 * resolution of members against the config's folder, decoding, the member limit, file-level
 * failures, relative config paths and the size limit. Tests write text through the ReaderTest
 * fixture, which reads it back by its Windows path, and compare results as strings from
 * test::outcome, so the exception type and its text are checked together.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include <string>
#include <vector>

#include "config/mount_config.h"
#include "tests/config/config_test_util.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::at;
using test::outcome;

// dir_ gives each test its own temporary folder: host() is the path the test writes with, win()
// the Windows spelling the reader takes. Every read_text goes through the same pool.json, so each
// call replaces the previous file.
class ReaderTest : public ::testing::Test {
 protected:
  // Writes `text` as the config file and reads it back.
  MountConfig read_text(const std::string& text) {
    test::write_host_file(dir_.host("pool.json"), text);
    return read_mount_config(dir_.win("pool.json"));
  }
  std::string read_outcome(const std::string& text) {
    return outcome([&] { read_text(text); });
  }
  // Relative members are expected as dir_.win of their name with backslashes, the form the reader
  // stores.
  std::u16string in_folder(const std::string& name) { return dir_.win(name); }

  test::TempDir dir_;
};

// what names the case in a failure message; expected is the whole outcome string.
struct Refusal {
  const char* what;
  std::string text;
  std::string expected;
};

// One small file per rule; offsets counted by hand from the texts.
TEST_F(ReaderTest, RefusesEachBrokenRuleAtItsByte) {
  // Offsets fall at fixed places, counted from the file's first byte: a value rule just past the
  // value, as drive "PP" at 13 after the closing quote at 12; a duplicate or unknown key at the
  // start of its value, as the second drive value at 22; missing keys just past the closing brace,
  // as {} at 2; an empty members list just past its bracket; a bad byte or hex digit just past
  // itself, as the control byte at 3 reported at 4.
  const std::string token = "unexpected JSON token";
  const std::vector<Refusal> cases = {
      {"empty file", "", at(0, token)},
      {"only a byte-order mark", "\xEF\xBB\xBF", at(3, token)},
      // Only EF BB BF is a mark: any other third byte leaves the text at byte 0.
      {"mark with a wrong third byte", "\xEF\xBB\xBE{}", at(0, token)},
      {"mark cut short before the object", "\xEF\xBB{}", at(0, token)},
      {"empty object", "{}", at(2, "schema_version, drive, and members are required")},
      {"trailing before missing keys", "{} x", at(3, "trailing content")},
      {"array at top", "[]", at(0, token)},
      {"vertical tab is not whitespace", "{\v}", at(1, token)},
      {"open brace only", "{", at(1, token)},
      {"trailing comma", R"({"schema_version":1,})", at(20, token)},
      {"missing colon", R"({"schema_version" 1})", at(18, token)},
      {"key without value at end", R"({"schema_version")", at(17, token)},
      {"object never closed", R"({"schema_version":1)", at(19, token)},
      {"stray byte after value", R"({"schema_version":1 x})", at(20, token)},
      {"version as string", R"({"schema_version":"1"})", at(18, token)},
      {"version 2", R"({"schema_version":2})", at(18, token)},
      {"version 01", R"({"schema_version":01})", at(18, token)},
      {"version 10", R"({"schema_version":10})", at(19, token)},
      {"version 1.0", R"({"schema_version":1.0})", at(19, token)},
      {"duplicate version", R"({"schema_version":1,"schema_version":1})",
       at(37, "duplicate schema_version field")},
      {"drive of two letters", R"({"drive":"PP"})", at(13, "drive must be a letter such as P:")},
      {"drive without colon", R"({"drive":"P"})", at(12, "drive must be a letter such as P:")},
      {"drive with root", R"({"drive":"P:\\"})", at(15, "drive must be a letter such as P:")},
      {"drive digit", R"({"drive":"1:"})", at(13, "drive must be a letter such as P:")},
      {"drive not a string", R"({"drive":P})", at(9, token)},
      {"duplicate drive", R"({"drive":"p:","drive":"q:"})", at(22, "duplicate drive field")},
      {"no members", R"({"members":[]})", at(13, "members must contain 1 to 16 paths")},
      {"no members, spaced", R"({"members":[ ]})", at(14, "members must contain 1 to 16 paths")},
      {"members not an array", R"({"members":"a.img"})", at(11, token)},
      {"trailing comma in members", R"({"members":["a.img",]})", at(20, token)},
      {"members without comma", R"({"members":["a.img" "b.img"]})", at(20, token)},
      {"members never closed", R"({"members":["a.img")", at(19, token)},
      {"duplicate members", R"({"members":["a.img"],"members":["b.img"]})",
       at(31, "duplicate members field")},
      {"empty member", R"({"members":[""]})", at(14, "member path is empty")},
      {"member with tab", R"({"members":["a\tb.img"]})",
       at(22, "member path contains a control character")},
      {"member with NUL", R"({"members":["a\u0000"]})",
       at(21, "member path contains a control character")},
      {"physical drive", R"({"members":["\\\\.\\PhysicalDrive0"]})",
       at(35, "device namespace paths are not member image paths")},
      {"long-path prefix, forward slashes", R"({"members":["//?/C:/x.img"]})",
       at(26, "device namespace paths are not member image paths")},
      {"UNC without file", R"({"members":["\\\\server\\share"]})",
       at(31, "UNC member path must include server, share, and image file")},
      {"UNC server only", R"({"members":["//server"]})",
       at(22, "UNC member path must include server, share, and image file")},
      {"two separators only", R"({"members":["\\\\"]})",
       at(18, "UNC member path must include server, share, and image file")},
      {"UNC empty server", R"({"members":["\\\\\\s\\a.img"]})",
       at(28, "UNC member path must include server, share, and image file")},
      {"drive-relative", R"({"members":["C:a.img"]})",
       at(21, "member path has an incomplete Windows root")},
      {"root-relative", R"({"members":["\\a.img"]})",
       at(21, "member path has an incomplete Windows root")},
      {"root-relative, forward slash", R"({"members":["/a.img"]})",
       at(20, "member path has an incomplete Windows root")},
      {"bare drive root", R"({"members":["C:\\"]})", at(18, "member path must name an image file")},
      {"folder", R"({"members":["sub/"]})", at(18, "member path must name an image file")},
      {"folder through ..", R"({"members":["x/.."]})",
       at(18, "member path must name an image file")},
      {"dot", R"({"members":["."]})", at(15, "member path must name an image file")},
      {"duplicate ignoring case", R"({"members":["a.img","A.IMG"]})",
       at(27, "duplicate member path")},
      {"duplicate after normalising", R"({"members":["x/../a.img","a.img"]})",
       at(32, "duplicate member path")},
      {"duplicate name", R"({"name":"x","name":"y"})", at(19, "duplicate name field")},
      {"encryption as string", R"({"require_encrypted":"true"})", at(21, "unexpected JSON value")},
      {"encryption null", R"({"require_encrypted":null})", at(21, "unexpected JSON value")},
      {"encryption number", R"({"require_encrypted":1})", at(21, "unexpected JSON value")},
      {"encryption cut short", R"({"require_encrypted":tru)", at(21, "unexpected JSON value")},
      {"encryption capitalised", R"({"require_encrypted":True})", at(21, "unexpected JSON value")},
      {"duplicate encryption", R"({"require_encrypted":true,"require_encrypted":false})",
       at(46, "duplicate require_encrypted field")},
      {"password field", R"({"password":"x"})",
       at(12, "unknown field (passwords and keys are not allowed)")},
      {"key field", R"({"key":1})", at(7, "unknown field (passwords and keys are not allowed)")},
      {"keys are case-sensitive", R"({"Drive":"P:"})",
       at(9, "unknown field (passwords and keys are not allowed)")},
      {"unknown field at end of text", R"({"secret":)",
       at(10, "unknown field (passwords and keys are not allowed)")},
      {"supplementary key", R"({"\uD800\uDC00":1})",
       at(16, "unknown field (passwords and keys are not allowed)")},
      {"missing members", R"({"schema_version":1,"drive":"P:"})",
       at(33, "schema_version, drive, and members are required")},
      // Strings.
      {"unterminated", "{\"a", at(3, "unterminated string")},
      {"raw control byte", "{\"a\x01\"}", at(4, "unescaped control character")},
      {"raw newline", "{\"a\n\"}", at(4, "unescaped control character")},
      {"escape at end", "{\"a\\", at(4, "incomplete string escape")},
      {"unknown escape", R"({"a\x"})", at(5, "invalid string escape")},
      {"escaped single quote", R"({"a\'"})", at(5, "invalid string escape")},
      {"short unicode escape", R"({"\u12)", at(4, "incomplete Unicode escape")},
      {"non-hex digit", R"({"\u12"})", at(7, "invalid Unicode escape")},
      {"non-hex first digit", R"({"\uZZZZ"})", at(5, "invalid Unicode escape")},
      {"lone low surrogate", R"({"\uDC00"})", at(8, "unexpected low surrogate")},
      {"high surrogate alone", R"({"\uD800"})", at(8, "high surrogate requires low surrogate")},
      {"high surrogate, other escape", R"({"\uD800\n"})",
       at(9, "high surrogate requires low surrogate")},
      {"high surrogate at end", R"({"\uD800)", at(8, "high surrogate requires low surrogate")},
      {"high surrogate, backslash at end", R"({"\uD800\)",
       at(9, "high surrogate requires low surrogate")},
      {"high surrogate, not a low one", R"({"\uD800\u0041"})", at(14, "invalid low surrogate")},
      {"high surrogate, second escape short", R"({"\uD800\u00)",
       at(10, "incomplete Unicode escape")},
      {"overlong lead C0", "{\"\xC0\x80\"}", at(3, "invalid UTF-8 sequence")},
      {"lone continuation byte", "{\"\x80\"}", at(3, "invalid UTF-8 sequence")},
      {"lead above F4", "{\"\xF5\x80\x80\x80\"}", at(3, "invalid UTF-8 sequence")},
      {"bad continuation", "{\"\xC3\x41\"}", at(4, "invalid UTF-8 continuation")},
      {"sequence cut by the end", "{\"\xE2\x82", at(4, "incomplete UTF-8 sequence")},
      {"overlong three bytes", "{\"\xE0\x80\x80\"}", at(5, "overlong UTF-8 sequence")},
      {"overlong four bytes", "{\"\xF0\x80\x80\x80\"}", at(6, "overlong UTF-8 sequence")},
      {"encoded surrogate", "{\"\xED\xA0\x80\"}", at(5, "invalid Unicode scalar")},
      {"above U+10FFFF", "{\"\xF4\x90\x80\x80\"}", at(6, "invalid Unicode scalar")},
  };
  // All cases reuse pool.json, each replacing the file before its read.
  for (const Refusal& c : cases) {
    EXPECT_EQ(read_outcome(c.text), c.expected) << c.what;
  }
}

// validate_pool_name's invalid_argument comes out of the reader unwrapped, so these texts carry no
// "at byte" prefix and match those of pool_name_test.
TEST_F(ReaderTest, PoolNameErrorsPassThroughWithoutOffset) {
  EXPECT_EQ(read_outcome(R"({"name":"a:b"})"),
            "invalid_argument: pool name contains a character not allowed in a Windows volume "
            "label");
  EXPECT_EQ(read_outcome(R"({"name":""})"),
            "invalid_argument: pool name must contain 1 to 32 UTF-16 code units");
  EXPECT_EQ(read_outcome(R"({"name":"a\u007f"})"),
            "invalid_argument: pool name contains a character not allowed in a Windows volume "
            "label");
  // Checked as soon as the value is read: before a later syntax error.
  EXPECT_EQ(read_outcome(R"({"name":"x." oops)"),
            "invalid_argument: pool name cannot start or end with a space or end with a period");
}

// Absent name and require_encrypted take the defaults Korven and true; the lower-case drive comes
// back as 'P', and the slash in a relative member becomes a backslash.
TEST_F(ReaderTest, AcceptsTheFullFormWithDefaults) {
  MountConfig config =
      read_text(R"({"schema_version":1,"drive":"p:","members":["a.img","images/b.img"]})");
  EXPECT_EQ(config.drive, u'P');
  EXPECT_EQ(config.name, u"Korven");
  EXPECT_TRUE(config.require_encrypted);
  EXPECT_EQ(config.members,
            (std::vector<std::u16string>{in_folder("a.img"), in_folder("images\\b.img")}));

  // Explicit values replace both defaults.
  config = read_text(
      R"({"schema_version":1,"drive":"Q:","members":["a.img"],"name":"Media","require_encrypted":false})");
  EXPECT_EQ(config.drive, u'Q');
  EXPECT_EQ(config.name, u"Media");
  EXPECT_FALSE(config.require_encrypted);
}

// Whole configs are compared with ==, so any field that differs, members included, fails the
// variant.
TEST_F(ReaderTest, LayoutDoesNotChangeTheConfig) {
  const MountConfig plain = read_text(
      R"({"schema_version":1,"drive":"P:","name":"N","require_encrypted":true,"members":["a.img","b.img"]})");
  const std::vector<std::string> variants = {
      // Other key order.
      R"({"members":["a.img","b.img"],"require_encrypted":true,"name":"N","drive":"P:","schema_version":1})",
      // Whitespace everywhere it may stand, CR LF line ends.
      "\r\n\t {\r\n  \"schema_version\" :\t1 ,\r\n  \"drive\" : \"P:\" ,\r\n  \"name\":\"N\","
      "\r\n  \"require_encrypted\" : true ,\r\n  \"members\" : [ \"a.img\" ,\r\n \"b.img\" ]\r\n"
      "}\r\n \t",
      // A byte-order mark.
      "\xEF\xBB\xBF"
      R"({"schema_version":1,"drive":"P:","name":"N","require_encrypted":true,"members":["a.img","b.img"]})",
      // Escapes for plain letters, in keys and values.
      R"({"schema_version":1,"dri\u0076e":"\u0050:","name":"\u004E","require_encrypted":true,"members":["a\u002Eimg","b\/..\/b.img"]})",
  };
  for (const std::string& text : variants) {
    EXPECT_EQ(read_text(text), plain) << text;
  }
}

TEST_F(ReaderTest, ResolvesMembersAgainstTheConfigFolder) {
  std::filesystem::create_directory(dir_.host("cfg"));
  // One member for each resolution case: relative into cfg, ".." out of it to the temporary
  // folder, a drive path whose slashes become backslashes, a UNC path kept as is, and an absolute
  // path whose "." and ".." are folded without touching the disk, since Z:\x need not exist.
  test::write_host_file(
      dir_.host("cfg/pool.json"),
      R"({"schema_version":1,"drive":"P:","members":["images/a.img","..\\b.img","C:/data/c.img","\\\\server\\share\\d.img","Z:\\x\\.\\y\\..\\e.img","f.img"]})");
  // Any spelling of the config path gives the same folder.
  const MountConfig config = read_mount_config(dir_.win() + u"\\cfg\\.\\..\\cfg//pool.json");
  EXPECT_EQ(config.members, (std::vector<std::u16string>{
                                dir_.win("cfg\\images\\a.img"),
                                dir_.win("b.img"),
                                u"C:\\data\\c.img",
                                u"\\\\server\\share\\d.img",
                                u"Z:\\x\\e.img",
                                dir_.win("cfg\\f.img"),
                            }));
  // config_folder gives the folder holding the config, cfg here.
  EXPECT_EQ(config_folder(dir_.win("cfg\\pool.json")), dir_.win("cfg"));
  // Behind "\\?\" the folder is the same in plain form: members are no device namespace paths.
  EXPECT_EQ(read_mount_config(u"\\\\?\\" + dir_.win("cfg\\pool.json")).members, config.members);
}

TEST_F(ReaderTest, DecodesTextOfEveryPlane) {
  // The name mixes a raw four-byte UTF-8 sequence and the same character as an escaped surrogate
  // pair; both decode to U+1F600. The member keeps a raw 0x7F, which a member path accepts while a
  // pool name refuses it.
  MountConfig config = read_text(
      "{\"schema_version\":1,\"drive\":\"P:\",\"members\":[\"caf\xC3\xA9\x7F.img\"],"
      "\"name\":\"\xF0\x9F\x98\x80\\uD83D\\uDE00 \xE2\x82\xAC\"}");
  EXPECT_EQ(config.name, u"\U0001F600\U0001F600 \u20AC");
  EXPECT_EQ(config.members, std::vector<std::u16string>{dir_.win() + u"\\caf\u00E9\x7F.img"});
}

TEST_F(ReaderTest, AcceptsSixteenMembersAndRefusesTheSeventeenth) {
  std::string text = R"({"schema_version":1,"drive":"P:","members":[)";
  size_t after_seventeenth = 0;
  for (int i = 0; i < 17; ++i) {
    if (i > 0) text += ",";
    text += "\"m" + std::to_string(i) + ".img\"";
    // After m15 the list holds sixteen members, m0 to m15; closing it there gives the largest list
    // accepted.
    if (i == 15) {
      EXPECT_EQ(read_text(text + "]}").members.size(), 16u);
    }
    // Just past the seventeenth string's closing quote, where the reader reports the overflow
    // before it reaches the closing bracket.
    if (i == 16) after_seventeenth = text.size();
  }
  text += "]}";
  EXPECT_EQ(read_outcome(text), at(after_seventeenth, "too many members"));
}

TEST_F(ReaderTest, FileProblemsHaveTheirOwnMessages) {
  // An empty path is an argument error, not a file error, so it comes as invalid_argument.
  EXPECT_EQ(outcome([] { read_mount_config(u""); }),
            "invalid_argument: Korven mount config path is empty");
  EXPECT_EQ(outcome([&] { read_mount_config(dir_.win("missing.json")); }),
            "runtime_error: cannot open Korven mount config");
  // The temporary folder exists but is no file, and gets the same message as a missing one.
  EXPECT_EQ(outcome([&] { read_mount_config(dir_.win()); }),
            "runtime_error: cannot open Korven mount config");
  // A named pipe neither blocks the reader nor is read.
#ifdef _WIN32
  const std::wstring name = L"\\\\.\\pipe\\korven-config-" + std::to_wstring(GetCurrentProcessId());
  // PIPE_NOWAIT keeps pipe calls from waiting; one instance with 4096-byte buffers, which lasts
  // only while this handle is open.
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1,
                                 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // "\\.\" is no file path to the module; behind "\\?\" the pipe is reached as written.
  const std::wstring verbatim = L"\\\\?\\" + name.substr(4);
  // Each wchar_t is copied into one char16_t, which keeps the text because wchar_t is 16 bits on
  // Windows.
  const std::u16string pipe_path(verbatim.begin(), verbatim.end());
  EXPECT_EQ(outcome([&] { read_mount_config(pipe_path); }),
            "runtime_error: cannot open Korven mount config");
  CloseHandle(pipe);
#else
  // The ASSERT stops the test if the pipe file could not be made.
  ASSERT_EQ(::mkfifo(dir_.host("pipe.json").c_str(), 0600), 0);
  EXPECT_EQ(outcome([&] { read_mount_config(dir_.win("pipe.json")); }),
            "runtime_error: cannot open Korven mount config");
#endif
}

#ifdef _WIN32
// A relative config path is taken against the current directory.
TEST_F(ReaderTest, RelativePathIsTakenAgainstTheCurrentDirectory) {
  std::filesystem::create_directories(dir_.host("cfg"));
  test::write_host_file(dir_.host("cfg/pool.json"),
                        R"({"schema_version":1,"drive":"P:","members":["a.img"]})");
  // The current directory is shared by the whole process, so it is saved and put back; the read
  // runs inside outcome so an exception cannot skip the restore, and EXPECT_EQ inside the lambda
  // still records its result.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_.host("cfg"));
  const std::string result = outcome([&] {
    EXPECT_EQ(read_mount_config(u"pool.json").members,
              std::vector<std::u16string>{dir_.win("cfg\\a.img")});
  });
  std::filesystem::current_path(saved);
  EXPECT_EQ(result, "ok");
}
#else
// A relative config path is taken against the current directory, which must lie on a drive of
// the stand-in's table (on Windows every folder lies on a drive).
TEST_F(ReaderTest, RelativePathNeedsACurrentDirectoryOnADrive) {
  std::filesystem::create_directories(dir_.host("c/cfg"));
  std::filesystem::create_directories(dir_.host_root() + "/dosdevices");
  // The dosdevices link makes the c folder drive C:, so c/cfg is C:\cfg to the reader.
  std::filesystem::create_directory_symlink(dir_.host("c"), dir_.host_root() + "/dosdevices/c:");
  test::write_host_file(dir_.host("c/cfg/pool.json"),
                        R"({"schema_version":1,"drive":"P:","members":["a.img"]})");
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_.host("c/cfg"));
  const std::string on_drive = outcome([] {
    EXPECT_EQ(read_mount_config(u"pool.json").members,
              std::vector<std::u16string>{u"C:\\cfg\\a.img"});
  });
  // The temporary folder itself is on no drive of this table.
  std::filesystem::current_path(dir_.host());
  const std::string off_drive = outcome([] { read_mount_config(u"pool.json"); });
  std::filesystem::current_path(saved);
  EXPECT_EQ(on_drive, "ok");
  // The system_error text joins the reader's words with the system's description of the failure,
  // so the test fixes that description as well.
  EXPECT_EQ(off_drive,
            "system_error: cannot make the path absolute: The system cannot find the path "
            "specified.");
}
#endif

TEST_F(ReaderTest, SizeLimitIsOneMebibyteInclusive) {
  const std::string body = R"({"schema_version":1,"drive":"P:","members":["a.img"]})";
  // Pads the valid body with trailing spaces to exactly kMountConfigMaxBytes; trailing whitespace
  // is allowed, so only the size can decide the reads below.
  std::string text = body + std::string(kMountConfigMaxBytes - body.size(), ' ');
  ASSERT_EQ(text.size(), kMountConfigMaxBytes);
  EXPECT_EQ(read_text(text).drive, u'P');
  // One byte more is refused before anything is parsed: the text would otherwise be valid.
  EXPECT_EQ(read_outcome(text + " "), "runtime_error: Korven mount config exceeds 1 MiB limit");
  // The leading "x" is itself a syntax error at byte 0, yet the size message wins, so the size is
  // checked before the first token.
  EXPECT_EQ(read_outcome("x" + text), "runtime_error: Korven mount config exceeds 1 MiB limit");
}

}  // namespace
}  // namespace korven
