#include "crypto/input_size.h"

#include <stdexcept>

namespace korven::crypto_detail {

void check_input_size(size_t size) {
  if (static_cast<uint64_t>(size) > kMaxInputSize) {
    throw std::invalid_argument("crypto input is too large");
  }
}

}  // namespace korven::crypto_detail
