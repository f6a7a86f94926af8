#ifndef KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_
#define KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "common/utf.h"

namespace korven::test {

// What an export answered: its return code and its document, if it stored one.
struct Answer {
  int32_t code = -1;
  std::optional<std::string> document;
};

// Calls `export_call` with an out parameter that holds garbage first (the frame must clear it),
// takes the document and releases it with korven_bridge_free.
template <typename Call>
Answer call_export(Call&& export_call) {
  char garbage = 0;
  char* out = &garbage;
  Answer answer;
  answer.code = export_call(&out);
  if (out == &garbage) {
    answer.document = "<out parameter left untouched>";
  } else if (out != nullptr) {
    answer.document = std::string(out);
    korven_bridge_free(out);
  }
  return answer;
}

// The error document for a message that needs no escaping.
inline std::string error_document(const std::string& message) {
  return "{\"error\":\"" + message + "\"}";
}

// The error document for any UTF-8 message (paths with backslashes and the like).
inline std::string error_document_escaped(const std::string& message) {
  std::string doc = "{\"error\":";
  append_json_string(doc, utf8_to_utf16(message));
  return doc + "}";
}

// The message of whatever `action` throws, or "<no exception>".
template <typename Action>
std::string thrown_message(Action&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

#ifndef _WIN32
// Runs `body`, whose checks are gtest expectations, in a forked copy of this process that an
// alarm ends after `seconds`: a call that would block for ever fails the test instead of hanging
// it. The copy's failures are printed by the copy and reported here through its exit status.
template <typename Body>
void expect_within_seconds(unsigned seconds, Body&& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(seconds);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "still blocked after " << seconds << " s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an expectation failed";
}
#endif

}  // namespace korven::test

#endif  // KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_
