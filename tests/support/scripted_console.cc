#include "tests/support/scripted_console.h"

#include <algorithm>

#include "platform/win_error.h"

namespace korven::test {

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
    // The caller's buffer is still alive here: mode changes after a read happen inside the
    // reading call.
    buffer_zero_at_set_mode.push_back(std::all_of(last_buffer_, last_buffer_ + last_capacity_,
                                                  [](char16_t u) { return u == 0; }));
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
