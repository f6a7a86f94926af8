#ifndef KORVEN_CRYPTO_INPUT_SIZE_H_
#define KORVEN_CRYPTO_INPUT_SIZE_H_

#include <cstddef>
#include <cstdint>

namespace korven::crypto_detail {

// The largest input the primitives of either provider accept: CNG takes 32-bit lengths.
inline constexpr uint64_t kMaxInputSize = 0xFFFFFFFFu;

// Throws std::invalid_argument "crypto input is too large" when `size` is above kMaxInputSize.
void check_input_size(size_t size);

}  // namespace korven::crypto_detail

#endif  // KORVEN_CRYPTO_INPUT_SIZE_H_
