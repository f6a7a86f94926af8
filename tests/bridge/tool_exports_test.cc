#include <gtest/gtest.h>

#include <string>

#include "bridge_test_util.h"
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

}  // namespace
}  // namespace korven
