#include "crypto/random.h"

#include <algorithm>

#include "common/wipe.h"
#include "crypto/cng/cng.h"

namespace korven {

void fill_random(MutableByteSpan buffer) {
  if (buffer.size == 0) return;
  // The generator takes a 32-bit count, so large buffers are filled in pieces.
  constexpr size_t kChunk = 0xFFFFFFFFu;
  for (size_t done = 0; done < buffer.size;) {
    size_t chunk = std::min(buffer.size - done, kChunk);
    NTSTATUS status = BCryptGenRandom(nullptr, buffer.data + done, static_cast<ULONG>(chunk),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      secure_wipe(buffer.data, buffer.size);
      crypto_detail::throw_cng_failure("BCryptGenRandom", status);
    }
    done += chunk;
  }
}

}  // namespace korven
