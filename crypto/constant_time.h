#ifndef KORVEN_CRYPTO_CONSTANT_TIME_H_
#define KORVEN_CRYPTO_CONSTANT_TIME_H_

#include "crypto/byte_span.h"

namespace korven {

// Returns true when `a` and `b` hold the same bytes. Spans of different lengths are unequal
// (decided on the lengths alone); two empty spans are equal. For equal lengths every byte is
// visited whatever the contents, so the time taken does not tell where they differ.
bool constant_time_equal(ByteSpan a, ByteSpan b);

}  // namespace korven

#endif  // KORVEN_CRYPTO_CONSTANT_TIME_H_
