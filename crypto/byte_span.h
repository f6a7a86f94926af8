#ifndef KORVEN_CRYPTO_BYTE_SPAN_H_
#define KORVEN_CRYPTO_BYTE_SPAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korven {

// Read-only bytes given to a crypto primitive: a pointer and a length, nothing owned.
struct ByteSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;

  constexpr ByteSpan() = default;
  ByteSpan(const void* data, size_t size) : data(static_cast<const uint8_t*>(data)), size(size) {}
  template <size_t N>
  constexpr ByteSpan(std::span<const uint8_t, N> s) : data(s.data()), size(s.size()) {}
  template <size_t N>
  constexpr ByteSpan(std::span<uint8_t, N> s) : data(s.data()), size(s.size()) {}
  template <size_t N>
  constexpr ByteSpan(const std::array<uint8_t, N>& a) : data(a.data()), size(N) {}
  ByteSpan(const std::vector<uint8_t>& v) : data(v.data()), size(v.size()) {}
  // Text is taken as its bytes (passwords travel as UTF-8).
  ByteSpan(std::string_view text)
      : data(reinterpret_cast<const uint8_t*>(text.data())), size(text.size()) {}
};

// Writable bytes that a crypto primitive fills: a pointer and a length, nothing owned.
struct MutableByteSpan {
  uint8_t* data = nullptr;
  size_t size = 0;

  constexpr MutableByteSpan() = default;
  MutableByteSpan(void* data, size_t size) : data(static_cast<uint8_t*>(data)), size(size) {}
  template <size_t N>
  constexpr MutableByteSpan(std::span<uint8_t, N> s) : data(s.data()), size(s.size()) {}
  template <size_t N>
  constexpr MutableByteSpan(std::array<uint8_t, N>& a) : data(a.data()), size(N) {}
  MutableByteSpan(std::vector<uint8_t>& v) : data(v.data()), size(v.size()) {}
};

}  // namespace korven

#endif  // KORVEN_CRYPTO_BYTE_SPAN_H_
