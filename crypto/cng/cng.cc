#include "crypto/cng/cng.h"

#include <cstdio>
#include <stdexcept>

#include "common/wipe.h"

namespace korven::crypto_detail {

void throw_cng_failure(const char* operation, NTSTATUS status) {
  char message[160];
  std::snprintf(message, sizeof message, "%s failed (0x%08lx)", operation,
                static_cast<unsigned long>(static_cast<uint32_t>(status)));
  throw std::runtime_error(message);
}

CngProvider::~CngProvider() {
  if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
}

NTSTATUS CngProvider::open(const wchar_t* algorithm, ULONG flags) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags);
  if (BCRYPT_SUCCESS(status)) handle_ = handle;
  return status;
}

void CngProvider::open_or_throw(const wchar_t* algorithm, ULONG flags, const char* operation) {
  NTSTATUS status = open(algorithm, flags);
  if (!BCRYPT_SUCCESS(status)) throw_cng_failure(operation, status);
}

ULONG CngProvider::object_length() const {
  DWORD length = 0;
  ULONG written = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(handle_, BCRYPT_OBJECT_LENGTH,
                                        reinterpret_cast<PUCHAR>(&length), sizeof length, &written,
                                        0)) ||
      written != sizeof length) {
    return 0;
  }
  return length;
}

PUCHAR CngObject::buffer_for(const CngProvider& provider) {
  buffer_.assign(provider.object_length(), 0);
  // With no length known, CNG allocates the object itself (and frees it wiped).
  return buffer_.empty() ? nullptr : buffer_.data();
}

void CngObject::reset() {
  if (handle_ != nullptr) {
    if (is_hash_) {
      BCryptDestroyHash(handle_);
    } else {
      BCryptDestroyKey(handle_);
    }
    handle_ = nullptr;
  }
  secure_wipe(buffer_);
}

}  // namespace korven::crypto_detail
