// The failure thrower of the OpenSSL primitives, on the Linux build. Its callers name the CNG
// call the Windows build makes in their place ("BCrypt... failed (0x........)"): the message is
// what a caller reads in an error document, and the Linux build stands in for the DLL, so one
// failure reads the same in both builds.
#include "crypto/openssl/library_failure.h"

#include <openssl/err.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace korven::crypto_detail {

void throw_library_failure(const char* operation, uint32_t status) {
  ERR_clear_error();
  char message[160];
  std::snprintf(message, sizeof message, "%s failed (0x%08lx)", operation,
                static_cast<unsigned long>(status));
  throw std::runtime_error(message);
}

}  // namespace korven::crypto_detail
