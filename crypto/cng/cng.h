#ifndef KORVEN_CRYPTO_CNG_CNG_H_
#define KORVEN_CRYPTO_CNG_CNG_H_

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdint>
#include <vector>

namespace korven::crypto_detail {

// Statuses the CNG code tells apart.
inline constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
inline constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000225);

// Throws std::runtime_error "<operation> failed (0x........)" with `status`.
[[noreturn]] void throw_cng_failure(const char* operation, NTSTATUS status);

// An open algorithm provider, closed when this goes.
class CngProvider {
 public:
  CngProvider() = default;
  ~CngProvider();
  CngProvider(const CngProvider&) = delete;
  CngProvider& operator=(const CngProvider&) = delete;

  // Opens the provider of `algorithm` with `flags`; returns the status, holding nothing on a
  // failure.
  NTSTATUS open(const wchar_t* algorithm, ULONG flags);
  // As open, throwing "<operation> failed (...)" on a failure.
  void open_or_throw(const wchar_t* algorithm, ULONG flags, const char* operation);
  // The object length of this provider's keys or hashes; 0 when the provider does not say.
  ULONG object_length() const;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// A key or hash object made in a buffer of ours, so that its key schedule can be wiped: when
// this goes the object is destroyed, then its buffer is overwritten with zeros.
class CngObject {
 public:
  CngObject() = default;
  ~CngObject() { reset(); }
  CngObject(const CngObject&) = delete;
  CngObject& operator=(const CngObject&) = delete;

  // Sizes the object buffer for `provider` and returns it for the create call.
  PUCHAR buffer_for(const CngProvider& provider);
  ULONG buffer_size() const { return static_cast<ULONG>(buffer_.size()); }
  // Where the create call stores the handle; the object is destroyed with BCryptDestroyKey or,
  // for hashes, BCryptDestroyHash.
  BCRYPT_HANDLE* key_slot() {
    is_hash_ = false;
    return &handle_;
  }
  BCRYPT_HANDLE* hash_slot() {
    is_hash_ = true;
    return &handle_;
  }
  BCRYPT_HANDLE get() const { return handle_; }
  void reset();

 private:
  BCRYPT_HANDLE handle_ = nullptr;
  bool is_hash_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace korven::crypto_detail

#endif  // KORVEN_CRYPTO_CNG_CNG_H_
