#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/json_writer.h"
#include "bridge_test_util.h"
#include "common/utf.h"
#include "config/mount_config_writer.h"
#include "tests/support/control/mount_fixture.h"

namespace korven {
namespace {

using test::Answer;
using test::call_export;
using test::error_document;

class ToolExports : public test::MountTest {
 protected:
  Answer is_encrypted() {
    return call_export(
        [&](char** out) { return korven_bridge_config_is_encrypted(config_path_.c_str(), out); });
  }
};

TEST_F(ToolExports, ConfigIsEncryptedAsTheFirstMemberSays) {
  EXPECT_EQ(is_encrypted().document, "{\"encrypted\":false}");

  config_.require_encrypted = true;
  config_path_ = write_config(config_);
  Answer refused = is_encrypted();
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.document, error_document("this mount config requires an encrypted pool"));

  config_.members = {make_image("secret.img", true)};
  config_path_ = write_config(config_);
  EXPECT_EQ(is_encrypted().document, "{\"encrypted\":true}");

  EXPECT_EQ(
      call_export([](char** out) { return korven_bridge_config_is_encrypted(u"", out); }).document,
      error_document("config path is empty"));
  EXPECT_EQ(korven_bridge_config_is_encrypted(config_path_.c_str(), nullptr), 1);
}

TEST_F(ToolExports, DiscoverAnswersTheToolsExitCodeAndOutput) {
  set_script("KORVENCTL", "out:member 1 \\xc3\\xa9 missing\\n\nerr:\"x\"\nexit:3");
  Answer answer = call_export(
      [&](char** out) { return korven_bridge_discover_config(config_path_.c_str(), out); });
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.document,
            "{\"exitCode\":3,\"output\":\"member 1 \xC3\xA9 missing\\n\\\"x\\\"\"}");

  EXPECT_EQ(
      call_export([](char** out) { return korven_bridge_discover_config(nullptr, out); }).document,
      error_document("config path is missing"));
  EXPECT_EQ(korven_bridge_discover_config(config_path_.c_str(), nullptr), 1);
}

// Made normal, "//?/" would become "\\?\" and the names after it would be taken as written, and
// "." or ".." behind "\\?\" would be resolved where the system refuses them. Every export that
// takes a config path judges the text as given, as the file calls do, so a config that exists
// behind "\\?\" in a folder named "d." is reached by none of these spellings.
TEST_F(ToolExports, ConfigPathsAreJudgedAsGiven) {
  set_script("KORVENCTL", "exit:0");
  test::make_host_folder(dir_.host("d."));
  write_mount_config(config_, u"\\\\?\\" + dir_.win("d.\\pool.json"));
  std::u16string slashed = dir_.win();
  for (char16_t& unit : slashed) {
    if (unit == u'\\') unit = u'/';
  }
  const char16_t* members[] = {config_.members[0].c_str()};
  const std::string unopened = error_document("cannot open Korven mount config");
  for (const std::u16string& path :
       {u"//?/" + slashed + u"/d./pool.json", u"\\\\?\\" + dir_.win("d.\\.\\pool.json"),
        u"\\\\?\\" + dir_.win("x\\..\\d.\\pool.json")}) {
    SCOPED_TRACE(utf16_to_utf8(path));
    const char16_t* p = path.c_str();
    EXPECT_EQ(call_export([&](char** out) { return korven_bridge_load_config(p, out); }).document,
              unopened);
    EXPECT_EQ(
        call_export([&](char** out) { return korven_bridge_config_is_encrypted(p, out); }).document,
        unopened);
    EXPECT_EQ(call_export([&](char** out) {
                return korven_bridge_verify_config(p, nullptr, 0, out);
              }).document,
              unopened);
    EXPECT_EQ(call_export([&](char** out) {
                return korven_bridge_mount_config(p, u'X', members, 1, 0, nullptr, 0, out);
              }).document,
              unopened);
    EXPECT_EQ(call_export([&](char** out) {
                return korven_bridge_mount_named_config(p, u"Pool", u'X', members, 1, 0, nullptr, 0,
                                                        out);
              }).document,
              unopened);
    const auto starts = [](const Answer& answer, const std::string& prefix) {
      EXPECT_EQ(answer.code, 1);
      EXPECT_EQ(answer.document->rfind("{\"error\":\"" + prefix + ": ", 0), 0u) << *answer.document;
    };
    starts(call_export([&](char** out) { return korven_bridge_discover_config(p, out); }),
           "cannot examine the config path");
    starts(call_export(
               [&](char** out) { return korven_bridge_save_config(p, u'Y', members, 1, 0, out); }),
           "cannot examine the config path");
    starts(call_export([&](char** out) {
             return korven_bridge_save_named_config(p, u"Other", u'Y', members, 1, 0, out);
           }),
           "cannot create temporary mount config");
  }
  EXPECT_EQ(read_mount_config(u"\\\\?\\" + dir_.win("d.\\pool.json")), config_);
  EXPECT_FALSE(test::host_exists(dir_.host("d")));
}

// Windows resolves a "." or ".." that ends a path before it opens anything, so a plain program
// given "pool.json\." or "pool.json\x\.." opens pool.json. Those spellings pass the name rules as
// given; made normal they must name that file too, not the folder form "pool.json\", which no
// export can open, save or hand to the tool as the file.
TEST_F(ToolExports, AConfigPathEndingInADotNameIsTheFileBeforeIt) {
  const std::string record = dir_.host("record");
  set_script("KORVENCTL", "record:" + record + "\nexit:0");
  const auto load = [](const std::u16string& path) {
    return call_export([&](char** out) { return korven_bridge_load_config(path.c_str(), out); });
  };
  const Answer plain = load(config_path_);
  ASSERT_EQ(plain.code, 0);
  std::string saved = "{\"path\":";
  append_json_string(saved, config_path_);
  saved += "}";
  const char16_t* members[] = {config_.members[0].c_str()};
  for (const std::u16string& path : {config_path_ + u"\\.", config_path_ + u"\\x\\.."}) {
    SCOPED_TRACE(utf16_to_utf8(path));
    EXPECT_EQ(load(path).document, plain.document);
    const Answer discovered =
        call_export([&](char** out) { return korven_bridge_discover_config(path.c_str(), out); });
    EXPECT_EQ(discovered.code, 0) << *discovered.document;
    const std::vector<std::string> arguments = recorded(record, "arg");
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.back(), utf16_to_utf8(config_path_));
    EXPECT_EQ(call_export([&](char** out) {
                return korven_bridge_save_named_config(path.c_str(), u"Pool", u'X', members, 1, 0,
                                                       out);
              }).document,
              saved);
  }
}

}  // namespace
}  // namespace korven
