#ifndef KORVEN_BRIDGE_EXPORT_FRAME_H_
#define KORVEN_BRIDGE_EXPORT_FRAME_H_

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/host_view.h"

namespace korven {

// Copies `text` and a NUL into a task-allocated block of exactly its length plus one byte and
// stores the block through `out`. Returns whether it stored; when the allocation fails nothing
// is stored. Requires: `out` is not null.
bool return_json_document(char** out, std::string_view text) noexcept;

// Stores the error document {"error":<message>} through `out`, the message converted with
// error_message_to_utf16. A failure to build or store it is swallowed (`*out` is then left as
// it was). Requires: `out` is not null.
void return_error_document(char** out, std::string_view message) noexcept;

// Stores {"error":"Unknown native error"} through `out`, for an exception outside the
// std::exception family; a failure is swallowed. Requires: `out` is not null.
void return_unknown_native_error(char** out) noexcept;

// The frame of every document-returning export. With a null `out` returns 1 at once, doing
// nothing else. Otherwise stores null through `out`, runs `work` (which reads the arguments,
// does the work and returns the result document) and returns 0 with that document stored, or 1:
// with no document when storing it failed, with an error document when `work` threw. The work
// sees one view of the host for the whole call (platform/host_view.h).
template <typename Work>
int32_t run_export(char** out, Work&& work) noexcept {
  if (out == nullptr) return 1;
  *out = nullptr;
  try {
    const platform::HostViewScope view;
    std::string document = work();
    return return_json_document(out, document) ? 0 : 1;
  } catch (const std::exception& e) {
    return_error_document(out, e.what());
  } catch (...) {
    return_unknown_native_error(out);
  }
  return 1;
}

}  // namespace korven

#endif  // KORVEN_BRIDGE_EXPORT_FRAME_H_
