#ifndef KORVEN_CRYPTO_SECURE_STRING_H_
#define KORVEN_CRYPTO_SECURE_STRING_H_

#include <cstddef>
#include <string>

#include "crypto/byte_span.h"

namespace korven {

// A password's UTF-8 bytes (no terminator) in a standard string that overwrites them with zeros
// whenever it lets go of them. Moved, never copied: a heap buffer changes owner whole and is never
// duplicated, and bytes a move leaves behind inside the source object are wiped.
class SecureString {
 public:
  SecureString() = default;

  // Takes over the storage of `bytes`; `bytes` ends empty, and password bytes it kept inside
  // itself (short-string storage) are overwritten with zeros.
  explicit SecureString(std::string&& bytes) noexcept;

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
  // Leaves `source`, just moved from, empty and with zeros in whatever storage it still has
  // (its inline buffer, where a short string's bytes were copied from).
  static void wipe_after_move(std::string& source) noexcept;

  std::string bytes_;
};

}  // namespace korven

#endif  // KORVEN_CRYPTO_SECURE_STRING_H_
