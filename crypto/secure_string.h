#ifndef KORVEN_CRYPTO_SECURE_STRING_H_
#define KORVEN_CRYPTO_SECURE_STRING_H_

#include <cstddef>
#include <string>

#include "crypto/byte_span.h"

namespace korven {

namespace detail {
// Secret memory of `size` bytes; throws std::bad_alloc when there is none.
void* allocate_secret_bytes(size_t size);
void free_secret_bytes(void* block, size_t size) noexcept;
}  // namespace detail

// The allocator of secret bytes: memory that a copy of this process made by fork (a host
// program that forks makes one) does not carry (platform/virtual_memory.h).
template <typename T>
struct SecretAllocator {
  using value_type = T;
  SecretAllocator() = default;
  template <typename U>
  SecretAllocator(const SecretAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(detail::allocate_secret_bytes(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { detail::free_secret_bytes(block, n * sizeof(T)); }
  friend bool operator==(const SecretAllocator&, const SecretAllocator&) { return true; }
};

// A password's UTF-8 bytes (no terminator) in a string of secret memory that overwrites them
// with zeros whenever it lets go of them. The bytes never live inside the object itself (a short
// string's inline storage would be copied with the stack it sits on): every non-empty string has
// a buffer of its own. Moved, never copied: a buffer changes owner whole and is never duplicated.
class SecureString {
 public:
  SecureString() = default;

  // Copies `bytes` into secret memory; `bytes` ends empty, with every byte it held (inline or
  // on the heap) overwritten with zeros, also when the copy fails (std::bad_alloc).
  explicit SecureString(std::string&& bytes);

  // Overwrites the bytes with zeros, then releases the storage.
  ~SecureString();

  SecureString(const SecureString&) = delete;
  SecureString& operator=(const SecureString&) = delete;

  // Takes over `other`'s storage; `other` ends empty with no password byte left in it.
  SecureString(SecureString&& other) noexcept;

  // Self-assignment does nothing. Otherwise wipes and releases this string's storage, then takes
  // over `other`'s as the move constructor does.
  SecureString& operator=(SecureString&& other) noexcept;

  // Overwrites the bytes with zeros and makes the string empty; the capacity is kept.
  void clear() noexcept;

  // The password bytes, valid until the string changes.
  ByteSpan bytes() const { return ByteSpan(bytes_.data(), bytes_.size()); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  using Bytes = std::basic_string<char, std::char_traits<char>, SecretAllocator<char>>;

  Bytes bytes_;
};

}  // namespace korven

#endif  // KORVEN_CRYPTO_SECURE_STRING_H_
