#ifndef KORVEN_COMMON_CRC64_CLMUL_H_
#define KORVEN_COMMON_CRC64_CLMUL_H_

#include <cstddef>
#include <cstdint>

namespace korven {

// Whether this CPU multiplies without carries (x86-64 PCLMULQDQ), which crc64_clmul needs. Asked
// of the CPU itself, so a program built for any x86-64 CPU runs everywhere and takes the table on
// CPUs without it.
bool crc64_clmul_supported();

// CRC-64/XZ as crc64 computes it, by folding 16-byte blocks with carry-less multiplication (four
// independent lanes over 64 bytes at a time) and a Barrett reduction at the end; inputs shorter
// than 64 bytes, and the last bytes that do not fill a block, go through crc64_table.
// Requires: crc64_clmul_supported() (else the result of crc64_table is returned).
uint64_t crc64_clmul(const void* data, size_t length, uint64_t crc = 0);

}  // namespace korven

#endif  // KORVEN_COMMON_CRC64_CLMUL_H_
