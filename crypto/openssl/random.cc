// Random bytes from OpenSSL, on the Linux build. Its failures are reported under the names of the
// CNG calls the Windows build makes ("BCrypt... failed (0x........)"): the message is what a caller
// reads in an error document, and the Linux build stands in for the DLL, so one failure reads the
// same in both builds.
#include "crypto/random.h"

#include <openssl/rand.h>

#include <algorithm>

#include "common/wipe.h"
#include "crypto/openssl/library_failure.h"

namespace korven {

namespace {
// The generator takes an int count, so large buffers are filled in pieces of this size.
constexpr size_t kRandomChunk = size_t{1} << 30;
}  // namespace

void fill_random(MutableByteSpan buffer) {
  if (buffer.size == 0) return;
  for (size_t done = 0; done < buffer.size;) {
    size_t chunk = std::min(buffer.size - done, kRandomChunk);
    if (RAND_bytes(buffer.data + done, static_cast<int>(chunk)) != 1) {
      secure_wipe(buffer.data, buffer.size);
      crypto_detail::throw_library_failure("BCryptGenRandom");
    }
    done += chunk;
  }
}

}  // namespace korven
