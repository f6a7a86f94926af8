#ifndef KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_
#define KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/korven_bridge.h"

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

}  // namespace korven::test

#endif  // KORVEN_TESTS_BRIDGE_BRIDGE_TEST_UTIL_H_
