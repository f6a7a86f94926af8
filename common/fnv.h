#ifndef KORVEN_COMMON_FNV_H_
#define KORVEN_COMMON_FNV_H_

#include <cstddef>
#include <cstdint>

namespace korven {

inline constexpr uint32_t kFnv32Offset = 0x811C9DC5u;
inline constexpr uint64_t kFnv64Offset = 0xCBF29CE484222325ull;

// FNV-1a over `length` bytes, continuing from `hash` (the offset basis for a fresh hash).
inline uint32_t fnv1a_32(const void* data, size_t length, uint32_t hash = kFnv32Offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 0x01000193u;
  return hash;
}

inline uint64_t fnv1a_64(const void* data, size_t length, uint64_t hash = kFnv64Offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 0x00000100000001B3ull;
  return hash;
}

}  // namespace korven

#endif  // KORVEN_COMMON_FNV_H_
