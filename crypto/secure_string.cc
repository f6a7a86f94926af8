#include "crypto/secure_string.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/wipe.h"
#include "platform/virtual_memory.h"

namespace korven {
namespace {

// More than any string keeps inside itself, so a reserved buffer is always one of its own.
constexpr size_t kLeastCapacity = 32;

// Leaves `source` empty, with zeros in every byte of storage it had, and without a heap buffer.
template <typename String>
void wipe_and_release(String& source) noexcept {
  secure_wipe(source);
  source.clear();
  String().swap(source);
  // What is left is the inline buffer of an empty string; a short string's bytes were there.
  secure_wipe(source);
}

}  // namespace

namespace detail {

void* allocate_secret_bytes(size_t size) {
  void* block = platform::allocate_secret_memory(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void free_secret_bytes(void* block, size_t size) noexcept {
  platform::free_secret_memory(block, size);
}

}  // namespace detail

SecureString::SecureString(std::string&& bytes) {
  try {
    bytes_.reserve(std::max(bytes.size(), kLeastCapacity));
    bytes_.assign(bytes.data(), bytes.size());
  } catch (...) {
    wipe_and_release(bytes);
    throw;
  }
  wipe_and_release(bytes);
}

SecureString::~SecureString() {
  // The whole capacity: bytes of an earlier, longer content may lie past the current length.
  secure_wipe(bytes_);
}

SecureString::SecureString(SecureString&& other) noexcept : bytes_(std::move(other.bytes_)) {
  // The buffer changed owner whole; an empty source had nothing inline either.
  wipe_and_release(other.bytes_);
}

SecureString& SecureString::operator=(SecureString&& other) noexcept {
  if (this == &other) return *this;
  // Wipe and drop this string's own buffer first: a move assignment may otherwise hand it to the
  // source for reuse, where it would outlive this object.
  wipe_and_release(bytes_);
  bytes_ = std::move(other.bytes_);
  wipe_and_release(other.bytes_);
  return *this;
}

void SecureString::clear() noexcept {
  secure_wipe(bytes_);
  bytes_.clear();
}

}  // namespace korven
