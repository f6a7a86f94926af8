#include "platform/win_error.h"

#include <cerrno>
#include <utility>

namespace korven::platform {
namespace {
thread_local uint32_t t_last_error = kErrorSuccess;
thread_local std::string t_detail;
}  // namespace

uint32_t last_error() {
  return t_last_error;
}
void set_last_error(uint32_t code) {
  t_last_error = code;
  t_detail.clear();
}

std::string last_error_detail() {
  return t_detail;
}

void set_last_error_detail(uint32_t code, std::string detail) {
  t_last_error = code;
  t_detail = std::move(detail);
}

uint32_t set_last_error_from_errno(int err) {
  uint32_t code = win_error_from_errno(err);
  set_last_error(code);
  return code;
}

}  // namespace korven::platform
