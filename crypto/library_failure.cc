#include "crypto/library_failure.h"

#include <openssl/err.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace korven::crypto_detail {

void throw_library_failure(const char* operation) {
  ERR_clear_error();
  char message[160];
  std::snprintf(message, sizeof message, "%s failed (0x%08lx)", operation,
                static_cast<unsigned long>(kLibraryFailureStatus));
  throw std::runtime_error(message);
}

void check_input_size(size_t size) {
  if (static_cast<uint64_t>(size) > kMaxInputSize) {
    throw std::invalid_argument("crypto input is too large");
  }
}

}  // namespace korven::crypto_detail
