/*
 * Turns the thread's last Windows error into a thrown io Error carrying its code, and gives the
 * system's text for a Windows error number.
 */
#include "windows/windows_error.h"

#include "engine/error.h"
#include "platform/format_message.h"
#include "platform/win_error.h"

namespace korven {

void throw_windows_error(const std::string& message) {
  const uint32_t code = platform::last_error();
  throw Error(
      platform::with_last_error_detail(message) + " (Windows error " + std::to_string(code) + ")",
      ErrorCode::io);
}

std::u16string windows_error_text(uint32_t code) {
  return platform::system_error_text(code);
}

}  // namespace korven
