#include "platform/win_error.h"

#include <cerrno>

namespace korven::platform {
namespace {
thread_local uint32_t t_last_error = kErrorSuccess;
}  // namespace

uint32_t last_error() {
  return t_last_error;
}
void set_last_error(uint32_t code) {
  t_last_error = code;
}

uint32_t set_last_error_from_errno(int err) {
  uint32_t code = win_error_from_errno(err);
  set_last_error(code);
  return code;
}

}  // namespace korven::platform
