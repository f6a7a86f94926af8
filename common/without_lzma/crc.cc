// crc64 and crc32 for builds without liblzma.
#include "common/crc32.h"
#include "common/crc64.h"
#include "common/crc64_clmul.h"
#include "common/crc_table.h"

namespace korven {

// Every verified read, scrub and grow checksums its blocks here: carry-less folding where the
// CPU has it, the table elsewhere.
uint64_t crc64(const void* data, size_t length, uint64_t crc) {
  static const bool clmul = crc64_clmul_supported();
  return clmul ? crc64_clmul(data, length, crc) : crc64_table(data, length, crc);
}

uint32_t crc32(const void* data, size_t length, uint32_t crc) {
  return crc32_table(data, length, crc);
}

}  // namespace korven
