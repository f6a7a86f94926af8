#include "crypto/constant_time.h"

namespace korven {

bool constant_time_equal(ByteSpan a, ByteSpan b) {
  if (a.size != b.size) return false;
  // Volatile so the compiler cannot stop the loop at the first difference.
  volatile uint8_t difference = 0;
  for (size_t i = 0; i < a.size; ++i) difference = difference | (a.data[i] ^ b.data[i]);
  return difference == 0;
}

}  // namespace korven
