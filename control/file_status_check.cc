#include "control/file_status_check.h"

#include <filesystem>
#include <optional>

#include "common/utf.h"
#include "platform/win_error.h"
#include "platform/win_system_error.h"

namespace korven {

platform::FileStatus status_or_throw(std::u16string_view path) {
  std::optional<platform::FileStatus> status = platform::file_status(path);
  if (status) return *status;
  uint32_t code = platform::last_error();
  if (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound) return {};
  // The path only names the file in the message; nothing here touches the host by it.
  throw std::filesystem::filesystem_error(
      "status", std::filesystem::path(utf16_to_utf8_for_message(path)),
      std::error_code(static_cast<int>(code), platform::windows_category()));
}

}  // namespace korven
