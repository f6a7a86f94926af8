#ifndef KORVEN_CRYPTO_RANDOM_H_
#define KORVEN_CRYPTO_RANDOM_H_

#include "crypto/byte_span.h"

namespace korven {

// Fills `buffer` with bytes from the system's cryptographically secure generator. An empty
// buffer returns at once without asking the generator.
// Throws std::runtime_error "BCryptGenRandom failed (0x........)" when the generator fails; the
// whole buffer is then zero.
void fill_random(MutableByteSpan buffer);

}  // namespace korven

#endif  // KORVEN_CRYPTO_RANDOM_H_
