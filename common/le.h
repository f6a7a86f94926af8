/*
 * Reads and writes unsigned little-endian integers at a byte offset, one byte at a time, so the
 * host's byte order and the buffer's alignment never matter. The fixed-width get_uN and put_uN
 * wrappers are what the rest of the code calls.
 */
#ifndef KORVEN_COMMON_LE_H_
#define KORVEN_COMMON_LE_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace korven {

// The one codec for little-endian fields of on-disk structures, payloads and frames.
// Requires: `base + offset` .. `+ sizeof(T)` lies inside the caller's buffer.

template <typename T>
requires std::is_unsigned_v<T>
inline T get_le(const uint8_t* base, size_t offset) {
  T value = 0;
  // Widening to T before the shift keeps every bit; the cast trims the int that small types
  // promote to. Bytes 34 12 read as uint16_t give 0x1234.
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T(base[offset + i]) << (8 * i));
  return value;
}

template <typename T>
requires std::is_unsigned_v<T>
inline void put_le(uint8_t* base, size_t offset, T value) {
  // Byte i takes bits 8i to 8i+7, low byte first, and the cast drops the higher bits.
  for (size_t i = 0; i < sizeof(T); ++i) base[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint8_t get_u8(const uint8_t* b, size_t o) {
  return b[o];
}
inline uint16_t get_u16(const uint8_t* b, size_t o) {
  return get_le<uint16_t>(b, o);
}
inline uint32_t get_u32(const uint8_t* b, size_t o) {
  return get_le<uint32_t>(b, o);
}
inline uint64_t get_u64(const uint8_t* b, size_t o) {
  return get_le<uint64_t>(b, o);
}
inline void put_u8(uint8_t* b, size_t o, uint8_t v) {
  b[o] = v;
}
inline void put_u16(uint8_t* b, size_t o, uint16_t v) {
  put_le<uint16_t>(b, o, v);
}
inline void put_u32(uint8_t* b, size_t o, uint32_t v) {
  put_le<uint32_t>(b, o, v);
}
inline void put_u64(uint8_t* b, size_t o, uint64_t v) {
  put_le<uint64_t>(b, o, v);
}

}  // namespace korven

#endif  // KORVEN_COMMON_LE_H_
