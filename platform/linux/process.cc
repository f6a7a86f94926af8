#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korven::platform {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void exit_immediately(int code) {
  ::_exit(code);
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

uint32_t current_process_id() {
  return static_cast<uint32_t>(::getpid());
}

}  // namespace korven::platform
