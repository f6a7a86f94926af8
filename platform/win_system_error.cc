#include "platform/win_system_error.h"

#include "platform/win_error.h"

namespace korven::platform {
namespace {

class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    return win_error_text(static_cast<uint32_t>(code));
  }
};

}  // namespace

const std::error_category& windows_category() {
  static const WindowsCategory category;
  return category;
}

void throw_windows_error(uint32_t code, const std::string& message) {
  throw std::system_error(static_cast<int>(code), windows_category(), message);
}

void throw_last_error(const std::string& message) {
  throw_windows_error(last_error(), with_last_error_detail(message));
}

}  // namespace korven::platform
