// crc64 and crc32 for builds without liblzma.
#include "common/crc32.h"
#include "common/crc64.h"
#include "common/crc_table.h"

namespace korven {

uint64_t crc64(const void* data, size_t length, uint64_t crc) {
  return crc64_table(data, length, crc);
}

uint32_t crc32(const void* data, size_t length, uint32_t crc) {
  return crc32_table(data, length, crc);
}

}  // namespace korven
