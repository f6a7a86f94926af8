#ifndef KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_
#define KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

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

}  // namespace korven::test

#endif  // KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_
