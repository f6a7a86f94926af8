#ifndef KORVEN_COMMON_CRC32_H_
#define KORVEN_COMMON_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace korven {

// CRC-32 as GPT headers and partition arrays use it (IEEE polynomial, reflected, initial and
// final value all ones), continuing from `crc` (0 for a fresh checksum). The check value of
// "123456789" is 0xCBF43926.
uint32_t crc32(const void* data, size_t length, uint32_t crc = 0);

}  // namespace korven

#endif  // KORVEN_COMMON_CRC32_H_
