#include "bridge/export_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "bridge/error_message.h"
#include "bridge_test_util.h"

namespace korven {
namespace {

using test::Answer;
using test::call_export;
using test::error_document;

template <typename Work>
Answer run(Work work) {
  return call_export([&](char** out) { return run_export(out, work); });
}

TEST(ExportFrame, NullOutParameterReturnsOneAndRunsNothing) {
  bool ran = false;
  EXPECT_EQ(run_export(nullptr,
                       [&] {
                         ran = true;
                         return std::string("{}");
                       }),
            1);
  EXPECT_FALSE(ran);
}

TEST(ExportFrame, SuccessStoresTheDocumentWithItsTerminator) {
  Answer answer = run([] { return std::string("{\"membersCreated\":3}"); });
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.document, "{\"membersCreated\":3}");
}

TEST(ExportFrame, StandardExceptionsBecomeErrorDocuments) {
  struct Case {
    std::function<std::string()> work;
    std::string document;
  };
  const Case cases[] = {
      {[]() -> std::string { throw std::invalid_argument("config path is missing"); },
       error_document("config path is missing")},
      {[]() -> std::string { throw std::runtime_error("say \"no\"\n"); },
       "{\"error\":\"say \\\"no\\\"\\n\"}"},
      {[]() -> std::string { throw std::runtime_error(""); }, error_document("Unknown error")},
      // Bytes that are not UTF-8 come from the ANSI code page: 0xE9 is e acute, 0x80 the euro.
      {[]() -> std::string { throw std::runtime_error("caf\xE9 \x80"); },
       "{\"error\":\"caf\xC3\xA9 \xE2\x82\xAC\"}"},
      {[]() -> std::string { throw std::system_error(std::make_error_code(std::errc::io_error)); },
       error_document(std::system_error(std::make_error_code(std::errc::io_error)).what())},
  };
  for (const Case& c : cases) {
    Answer answer = run(c.work);
    EXPECT_EQ(answer.code, 1);
    EXPECT_EQ(answer.document, c.document);
  }
}

TEST(ExportFrame, OtherExceptionsGiveUnknownNativeError) {
  Answer answer = run([]() -> std::string { throw 42; });
  EXPECT_EQ(answer.code, 1);
  EXPECT_EQ(answer.document, "{\"error\":\"Unknown native error\"}");
}

TEST(ExportFrame, FreeAcceptsNull) {
  korven_bridge_free(nullptr);
}

TEST(ErrorMessage, DecodingRules) {
  EXPECT_EQ(error_message_to_utf16(""), u"Unknown error");
  EXPECT_EQ(error_message_to_utf16("plain"), u"plain");
  EXPECT_EQ(error_message_to_utf16("\xE2\x82\xAC"), u"\u20ac");  // valid UTF-8 wins
  EXPECT_EQ(error_message_to_utf16("\xC3"), u"\u00c3");          // truncated UTF-8: ANSI
  EXPECT_EQ(error_message_to_utf16("\xED\xA0\x80"), u"\u00ed\u00a0\u20ac");  // encoded surrogate
}

}  // namespace
}  // namespace korven
