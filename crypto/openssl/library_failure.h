#ifndef KORVEN_CRYPTO_OPENSSL_LIBRARY_FAILURE_H_
#define KORVEN_CRYPTO_OPENSSL_LIBRARY_FAILURE_H_

#include <cstdint>

namespace korven::crypto_detail {

// The status reported in every failure message of the crypto library. The library gives no
// status number of its own, so every failure carries this one value: 0xC0000001, the generic
// "unsuccessful" status, negative as a signed 32-bit value like every failure status.
inline constexpr uint32_t kLibraryFailureStatus = 0xC0000001u;

// The status of a parameter the operation refuses (STATUS_INVALID_PARAMETER), reported where the
// system's provider names that one.
inline constexpr uint32_t kInvalidParameterStatus = 0xC000000Du;

// Throws std::runtime_error "<operation> failed (0x........)" with `status` (0xc0000001 unless
// given), after clearing the library's error queue of this thread so no stale entry outlives the
// failure.
[[noreturn]] void throw_library_failure(const char* operation,
                                        uint32_t status = kLibraryFailureStatus);

}  // namespace korven::crypto_detail

#endif  // KORVEN_CRYPTO_OPENSSL_LIBRARY_FAILURE_H_
