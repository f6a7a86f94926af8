/*
 * Computes CRC-32 by handing the bytes and running value to liblzma's lzma_crc32.
 */
#include "common/crc32.h"

#include <lzma.h>

namespace korven {

uint32_t crc32(const void* data, size_t length, uint32_t crc) {
  return lzma_crc32(static_cast<const uint8_t*>(data), length, crc);
}

}  // namespace korven
