#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/json_writer.h"
#include "bridge_test_util.h"
#include "config/mount_config.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::Answer;
using test::call_export;
using test::error_document;
using test::error_document_escaped;
using test::thrown_message;

// JSON string of a Windows path, for expected documents.
std::string js(std::u16string_view text) {
  std::string doc;
  append_json_string(doc, text);
  return doc;
}

class ConfigExportsTest : public ::testing::Test {
 protected:
  std::u16string config() { return dir_.win("pool.json"); }
  std::string config_host() { return dir_.host("pool.json"); }

  Answer save(const std::u16string& path, uint32_t drive, std::vector<std::u16string> members,
              int32_t require_encrypted = 1) {
    std::vector<const char16_t*> pointers;
    for (const auto& m : members) pointers.push_back(m.c_str());
    return call_export([&](char** out) {
      return korven_bridge_save_config(path.c_str(), drive, pointers.data(),
                                       static_cast<uint32_t>(pointers.size()), require_encrypted,
                                       out);
    });
  }
  Answer save_named(const char16_t* name, uint32_t drive, std::vector<std::u16string> members) {
    std::vector<const char16_t*> pointers;
    for (const auto& m : members) pointers.push_back(m.c_str());
    std::u16string path = config();
    return call_export([&](char** out) {
      return korven_bridge_save_named_config(path.c_str(), name, drive, pointers.data(),
                                             static_cast<uint32_t>(pointers.size()), 0, out);
    });
  }
  Answer load(const char16_t* path) {
    return call_export([&](char** out) { return korven_bridge_load_config(path, out); });
  }

  test::TempDir dir_;
};

TEST_F(ConfigExportsTest, NullOutParameterDoesNothing) {
  EXPECT_EQ(korven_bridge_load_config(u"x.json", nullptr), 1);
  const char16_t* members[] = {u"a.img"};
  std::u16string path = config();
  EXPECT_EQ(korven_bridge_save_config(path.c_str(), u'P', members, 1, 1, nullptr), 1);
  EXPECT_EQ(korven_bridge_save_named_config(path.c_str(), u"T", u'P', members, 1, 1, nullptr), 1);
  EXPECT_FALSE(test::host_exists(config_host()));
}

TEST_F(ConfigExportsTest, LoadAnswersAbsoluteMembersAndTheDefaultName) {
  test::write_host_file(config_host(),
                        "{\"schema_version\":1,\"drive\":\"q:\",\"require_encrypted\":false,"
                        "\"members\":[\"images/a.img\",\"C:\\\\b.img\"]}");
  std::u16string path = config();
  Answer answer = load(path.c_str());
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.document,
            "{\"drive\":\"Q:\",\"name\":\"Korven\",\"requireEncrypted\":false,"
            "\"members\":[" +
                js(dir_.win() + u"\\images\\a.img") + ",\"C:\\\\b.img\"]}");
}

TEST_F(ConfigExportsTest, LoadErrors) {
  EXPECT_EQ(load(nullptr).document, error_document("config path is missing"));
  EXPECT_EQ(load(u"").document, error_document("config path is empty"));

  test::write_host_file(config_host(), "{\"schema_version\":1}");
  std::u16string path = config();
  Answer answer = load(path.c_str());
  EXPECT_EQ(answer.code, 1);
  EXPECT_EQ(answer.document,
            error_document_escaped(thrown_message([&] { read_mount_config(path); })));
}

TEST_F(ConfigExportsTest, SaveWritesKorvenWhereNoFileIsAndKeepsAnExistingName) {
  std::u16string path = config();
  Answer first = save(path, u'q', {u"a.img"}, 0);
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.document, "{\"path\":" + js(path) + "}");
  MountConfig written = read_mount_config(path);
  EXPECT_EQ(written.name, u"Korven");
  EXPECT_EQ(written.drive, u'Q');
  EXPECT_FALSE(written.require_encrypted);
  EXPECT_EQ(written.members, std::vector<std::u16string>{dir_.win("a.img")});

  // Renamed by someone else, then saved again with other members: the name stays, the rest is
  // the caller's.
  ASSERT_EQ(save_named(u"Tank", u'P', {u"a.img"}).code, 0);
  EXPECT_EQ(save(path, u'R', {u"b.img", u"c.img"}).code, 0);
  written = read_mount_config(path);
  EXPECT_EQ(written.name, u"Tank");
  EXPECT_EQ(written.drive, u'R');
  EXPECT_TRUE(written.require_encrypted);
  EXPECT_EQ(written.members.size(), 2u);
}

TEST_F(ConfigExportsTest, SaveOverAFileThatIsNoConfigFailsAndLeavesIt) {
  test::write_host_file(config_host(), "not a config");
  std::u16string path = config();
  Answer answer = save(path, u'P', {u"a.img"});
  EXPECT_EQ(answer.code, 1);
  EXPECT_EQ(answer.document,
            error_document_escaped(thrown_message([&] { read_mount_config(path); })));
  EXPECT_EQ(test::read_host_file(config_host()), "not a config");
}

TEST_F(ConfigExportsTest, SaveArgumentOrder) {
  std::u16string path = config();
  // The drive is judged before the members are looked at.
  Answer answer = call_export([&](char** out) {
    return korven_bridge_save_config(path.c_str(), u'1', nullptr, 0, 1, out);
  });
  EXPECT_EQ(answer.document, error_document("drive must be an A-Z letter"));
  answer = call_export(
      [&](char** out) { return korven_bridge_save_config(nullptr, u'1', nullptr, 0, 1, out); });
  EXPECT_EQ(answer.document, error_document("config path is missing"));
  EXPECT_EQ(save(path, u'P', {}).document, error_document("member list needs 1 to 16 paths"));
  EXPECT_EQ(save(path, u'P', {u"a.img", u""}).document, error_document("member path is empty"));
  EXPECT_FALSE(test::host_exists(config_host()));
}

TEST_F(ConfigExportsTest, SaveNamedUsesItsNameAndReadsNoExistingFile) {
  test::write_host_file(config_host(), "not a config");
  Answer answer = save_named(u"Tank", u'p', {u"a.img"});
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(read_mount_config(config()).name, u"Tank");

  EXPECT_EQ(save_named(nullptr, u'P', {u"a.img"}).document, error_document("pool name is missing"));
  EXPECT_EQ(save_named(u"", u'P', {u"a.img"}).document, error_document("pool name is empty"));
  EXPECT_EQ(save_named(u"Tank", u'#', {}).document, error_document("drive must be an A-Z letter"));
  // The pool name rules are the writer's.
  EXPECT_EQ(save_named(u" Tank", u'P', {u"a.img"}).code, 1);
  EXPECT_EQ(read_mount_config(config()).name, u"Tank");
}

TEST_F(ConfigExportsTest, ConfigsAndMembersInFoldersNamedLikeDevices) {
  // "con" and "sp " are folders every program enters; only a last name is read as a device or
  // loses its trailing space.
  test::make_host_folder(dir_.host("con"));
  test::make_host_folder(dir_.host("sp "));
  const std::u16string path = dir_.win("con\\pool.json");
  ASSERT_EQ(save(path, u'P', {u"a.img", u"..\\sp \\b.img"}).code, 0);
  Answer answer = load(path.c_str());
  EXPECT_EQ(answer.document,
            "{\"drive\":\"P:\",\"name\":\"Korven\",\"requireEncrypted\":true,"
            "\"members\":[" +
                js(dir_.win("con\\a.img")) + "," + js(dir_.win("sp \\b.img")) + "]}");
  EXPECT_EQ(save(dir_.win("con\\nul.json"), u'P', {u"a.img"}).code, 1);
}

// A member is no device namespace path, also in a config named behind "\\?\": its members are
// kept relative to the folder and come back in plain form, so a caller can save them anywhere.
TEST_F(ConfigExportsTest, MembersOfAVerbatimConfigPathLoadInPlainFormAndSaveBack) {
  test::make_host_folder(dir_.host("p"));
  const std::u16string verbatim = u"\\\\?\\" + dir_.win("p\\pool.json");
  ASSERT_EQ(save(verbatim, u'P', {u"a.img", dir_.win("b.img")}).code, 0);
  EXPECT_NE(
      test::read_host_file(dir_.host("p/pool.json")).find("    \"a.img\",\n    \"..\\\\b.img\"\n"),
      std::string::npos);
  const std::vector<std::u16string> plain = {dir_.win("p\\a.img"), dir_.win("b.img")};
  EXPECT_EQ(load(verbatim.c_str()).document,
            "{\"drive\":\"P:\",\"name\":\"Korven\",\"requireEncrypted\":true,\"members\":[" +
                js(plain[0]) + "," + js(plain[1]) + "]}");
  EXPECT_EQ(save(config(), u'P', plain).code, 0);
  EXPECT_EQ(read_mount_config(config()).members, plain);
}

// Windows drops a trailing dot or space from a file's name, so "pool.json." is a ".json" name
// every program would take for pool.json. Save named refuses such a name as the other config
// exports do, by the name rules (as creating its temporary file would fail), not as a file name
// without the extension.
TEST_F(ConfigExportsTest, SaveNamedRefusesATrimmedNameByTheNameRules) {
  const char16_t* members[] = {u"a.img"};
  for (const char* name : {"pool.json.", "pool.json ", "pool.json. ."}) {
    SCOPED_TRACE(name);
    const std::u16string path = dir_.win(name);
    const Answer answer = call_export([&](char** out) {
      return korven_bridge_save_named_config(path.c_str(), u"Tank", u'P', members, 1, 0, out);
    });
    EXPECT_EQ(answer.code, 1);
    EXPECT_EQ(answer.document->rfind("{\"error\":\"cannot create temporary mount config: ", 0), 0u)
        << *answer.document;
  }
  EXPECT_FALSE(test::host_exists(config_host()));
}

TEST_F(ConfigExportsTest, SaveAnswersTheAbsoluteNormalPath) {
  std::u16string path = dir_.win() + u"\\sub\\..\\pool.json";
  Answer answer = save(path, u'P', {u"a.img"});
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.document, "{\"path\":" + js(config()) + "}");
}

}  // namespace
}  // namespace korven
