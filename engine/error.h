#ifndef KORVEN_ENGINE_ERROR_H_
#define KORVEN_ENGINE_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace korven {

// Kinds of engine failure. The values are stable: they are stored as plain 32-bit integers.
enum class ErrorCode : uint32_t {
  not_found = 0,
  already_exists = 1,
  out_of_space = 2,
  invalid_path = 3,
  corrupt = 4,
  io = 5,
  read_only = 6,
  access_denied = 7,
  full = 8,
  invalid_argument = 9,
};

// The one exception of the pool engine and the raw-volume code. Thrown by value, caught by
// reference; only callers that must tell failures apart read `code`.
class Error : public std::runtime_error {
 public:
  Error(const std::string& message, ErrorCode code) : std::runtime_error(message), code(code) {}

  ErrorCode code;
};

// The two refusals most steps make: input the caller must not pass, and on-disk state that
// contradicts itself.
[[noreturn]] inline void refuse_invalid_argument(const std::string& message) {
  throw Error(message, ErrorCode::invalid_argument);
}
[[noreturn]] inline void refuse_corrupt(const std::string& message) {
  throw Error(message, ErrorCode::corrupt);
}

}  // namespace korven

#endif  // KORVEN_ENGINE_ERROR_H_
