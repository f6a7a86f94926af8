// SHA-256 over OpenSSL, on the Linux build. Unlike the other primitives it reports no CNG
// operation: its only caller, the partition helper's digest check, passes the plain messages
// both builds report.
#include "crypto/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace korven {
namespace {

[[noreturn]] void fail(const char* message) {
  // No stale entry of this thread's error queue outlives the failure.
  ERR_clear_error();
  throw std::runtime_error(message);
}

struct DigestHandle {
  EVP_MD* md = nullptr;
  ~DigestHandle() { EVP_MD_free(md); }
};

}  // namespace

std::array<uint8_t, kSha256Size> sha256(ByteSpan data, const char* open_failure,
                                        const char* hash_failure) {
  DigestHandle h;
  h.md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (h.md == nullptr) fail(open_failure);
  std::array<uint8_t, kSha256Size> digest{};
  static const uint8_t kNoBytes[1] = {0};
  unsigned int written = 0;
  if (EVP_Digest(data.size != 0 ? data.data : kNoBytes, data.size, digest.data(), &written, h.md,
                 nullptr) != 1 ||
      written != digest.size()) {
    fail(hash_failure);
  }
  return digest;
}

}  // namespace korven
