#ifndef KORVEN_COMMON_CRC64_H_
#define KORVEN_COMMON_CRC64_H_

#include <cstddef>
#include <cstdint>

namespace korven {

// CRC-64/XZ (ECMA-182 polynomial, reflected, initial and final value all ones), continuing from
// `crc` (0 for a fresh checksum). The check value of "123456789" is 0x995DC9BBDF1939FA.
uint64_t crc64(const void* data, size_t length, uint64_t crc = 0);

}  // namespace korven

#endif  // KORVEN_COMMON_CRC64_H_
