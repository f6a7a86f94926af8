#include "common/wipe.h"

#include <cstring>

namespace korven {

void secure_wipe(void* data, size_t length) {
  if (length == 0) return;
  std::memset(data, 0, length);
  // The barrier tells the compiler the zeroed memory may be read, so the memset stays.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace korven
