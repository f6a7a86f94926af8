#include "tests/support/scripted_console.h"

#include <algorithm>

#include "platform/win_error.h"

namespace korven::test {
namespace {

// Whether the caller's read buffer holds only zeros. The mode is restored after the reading
// call's buffer has gone out of scope (it is declared after the guard that restores the mode,
// so it is wiped first), but within that call's frame: its bytes are still where the wipe left
// them, and reading them is what shows the wipe ran first. AddressSanitizer marks such a slot
// as out of scope, so this one read is not instrumented.
__attribute__((no_sanitize("address"))) bool buffer_is_zero(const char16_t* buffer,
                                                            size_t capacity) {
  for (size_t i = 0; i < capacity; ++i) {
    if (buffer[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool ScriptedConsole::get_mode(uint32_t& out) {
  if (fail_get_mode) {
    platform::set_last_error(platform::kErrorInvalidHandle);
    return false;
  }
  out = mode;
  return true;
}

bool ScriptedConsole::set_mode(uint32_t new_mode) {
  modes_set.push_back(new_mode);
  if (last_buffer_ != nullptr) {
    buffer_zero_at_set_mode.push_back(buffer_is_zero(last_buffer_, last_capacity_));
    last_buffer_ = nullptr;
  }
  if (fail_set_mode) {
    platform::set_last_error(platform::kErrorAccessDenied);
    return false;
  }
  mode = new_mode;
  return true;
}

bool ScriptedConsole::read(char16_t* buffer, size_t capacity, size_t& units_read) {
  ++reads;
  modes_at_reads.push_back(mode);
  if (std::any_of(buffer, buffer + capacity, [](char16_t u) { return u != 0; })) ++dirty_buffers;
  last_buffer_ = buffer;
  last_capacity_ = capacity;
  units_read = 0;
  if (script_.empty()) return true;
  if (!script_.front()) {
    script_.pop_front();
    platform::set_last_error(platform::kErrorOperationAborted);
    return false;
  }
  std::u16string& next = *script_.front();
  units_read = std::min(capacity, next.size());
  std::copy_n(next.begin(), units_read, buffer);
  next.erase(0, units_read);
  if (next.empty()) script_.pop_front();
  return true;
}

bool ScriptedConsole::flush_input() {
  ++flushes;
  script_.clear();
  return true;
}

}  // namespace korven::test
