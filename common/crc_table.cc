#include "common/crc_table.h"

#include <array>

#include "common/le.h"

namespace korven {
namespace {

// Slicing by eight: table[0] is the classic byte table of the reflected polynomial; table[k]
// advances a byte that still has k further bytes to pass through, so eight bytes take eight
// independent look-ups.
template <typename T, T kPolynomial>
constexpr std::array<std::array<T, 256>, 8> make_tables() {
  std::array<std::array<T, 256>, 8> t{};
  for (unsigned b = 0; b < 256; ++b) {
    T r = b;
    for (int i = 0; i < 8; ++i) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
    t[0][b] = r;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (unsigned b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

// ECMA-182 and IEEE 802.3, both reflected.
constexpr auto kCrc64Tables = make_tables<uint64_t, 0xC96C5795D7870F42ull>();
constexpr auto kCrc32Tables = make_tables<uint32_t, 0xEDB88320u>();

template <typename T>
T crc_sliced(const std::array<std::array<T, 256>, 8>& t, const void* data, size_t length, T crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  T r = ~crc;
  for (; length >= 8; p += 8, length -= 8) {
    // The state is at most 64 bits wide, so it folds into the first bytes of the word.
    uint64_t word = get_u64(p, 0) ^ static_cast<uint64_t>(r);
    r = t[7][word & 0xFF] ^ t[6][(word >> 8) & 0xFF] ^ t[5][(word >> 16) & 0xFF] ^
        t[4][(word >> 24) & 0xFF] ^ t[3][(word >> 32) & 0xFF] ^ t[2][(word >> 40) & 0xFF] ^
        t[1][(word >> 48) & 0xFF] ^ t[0][word >> 56];
  }
  for (; length > 0; ++p, --length) r = (r >> 8) ^ t[0][(r ^ *p) & 0xFF];
  return ~r;
}

}  // namespace

uint64_t crc64_table(const void* data, size_t length, uint64_t crc) {
  return crc_sliced(kCrc64Tables, data, length, crc);
}

uint32_t crc32_table(const void* data, size_t length, uint32_t crc) {
  return crc_sliced(kCrc32Tables, data, length, crc);
}

}  // namespace korven
