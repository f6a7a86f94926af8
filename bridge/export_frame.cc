/*
 * Turns an export's outcome into a JSON document in task memory and stores it through the caller's
 * pointer. The outcome is either the result text unchanged or an error object built from a
 * message. The same allocator releases those documents.
 */
#include "bridge/export_frame.h"

#include <cstring>

#include "bridge/error_message.h"
#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "platform/task_memory.h"

namespace korven {

bool return_json_document(char** out, std::string_view text) noexcept {
  char* block = static_cast<char*>(platform::task_memory_alloc(text.size() + 1));
  if (block == nullptr) return false;
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  *out = block;
  return true;
}

void return_error_document(char** out, std::string_view message) noexcept {
  try {
    std::string document = "{\"error\":";
    append_json_string(document, error_message_to_utf16(message));
    document.push_back('}');
    return_json_document(out, document);
  } catch (...) {
    // No document can be made; the caller sees return code 1 without one.
  }
}

void return_unknown_native_error(char** out) noexcept {
  // The document is a fixed literal with no conversion, so the allocation in return_json_document
  // is the only step that can fail here.
  return_json_document(out, "{\"error\":\"Unknown native error\"}");
}

}  // namespace korven

extern "C" void korven_bridge_free(char* document) {
  korven::platform::task_memory_free(document);
}
