#include "common/crc64.h"

#include <lzma.h>

namespace korven {

uint64_t crc64(const void* data, size_t length, uint64_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  // lzma_crc64 takes a size_t length, so no chunking is needed.
  return lzma_crc64(p, length, crc);
}

}  // namespace korven
