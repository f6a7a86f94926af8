#ifndef KORVEN_COMMON_CRC_TABLE_H_
#define KORVEN_COMMON_CRC_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace korven {

// Table-driven forms of crc64 and crc32 (eight bytes per step), for builds without liblzma.
// Same polynomials, reflection, initial and final values and continuation as crc64 and crc32.
uint64_t crc64_table(const void* data, size_t length, uint64_t crc = 0);
uint32_t crc32_table(const void* data, size_t length, uint32_t crc = 0);

}  // namespace korven

#endif  // KORVEN_COMMON_CRC_TABLE_H_
