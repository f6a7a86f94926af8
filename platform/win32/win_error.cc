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

}  // namespace korven::platform
