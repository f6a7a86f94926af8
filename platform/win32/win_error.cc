#include "platform/win_error.h"

#include <windows.h>

namespace korven::platform {

// The system keeps the last error per thread; the platform's own failures set it the same way.
uint32_t last_error() {
  return GetLastError();
}

void set_last_error(uint32_t code) {
  SetLastError(code);
}

// The system keeps no more than the number.
std::string last_error_detail() {
  return {};
}

void set_last_error_detail(uint32_t code, std::string) {
  SetLastError(code);
}

}  // namespace korven::platform
