#include "common/crc64_clmul.h"

#include "common/crc_table.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace korven {

#if defined(__x86_64__)

namespace {

// The arithmetic is over polynomials in GF(2), in the bit order of the reflected CRC: bit i of a
// 64-bit value is the coefficient of x^(63-i), and bit k of a 128-bit value that of x^(127-k).
// A little-endian load of message bytes then gives the first byte the highest powers, as the
// CRC register sees them. The carry-less product of two such 64-bit values a and b has its bit k
// at x^(126-k): read as a 128-bit value it is a*b*x, and the constants below absorb that x.
//
// P = x^64 + P', P' the ECMA-182 polynomial; the constants are P' reflected, the remainders
// x^n mod P and the Barrett quotient floor(x^128 / P), all derived here from P'.
constexpr uint64_t kPolynomial = 0x42F0E1EBA9EA3693ull;

constexpr uint64_t reflect(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
  return r;
}

constexpr uint64_t kPolynomialReflected = reflect(kPolynomial);  // 0xC96C5795D7870F42

// x^n mod P, reflected: multiplying by x moves every coefficient one bit down, and the x^64 that
// leaves bit 0 comes back as P'.
constexpr uint64_t x_pow_mod(unsigned n) {
  uint64_t v = uint64_t{1} << 63;  // x^0
  for (unsigned i = 0; i < n; ++i) v = (v >> 1) ^ ((v & 1) ? kPolynomialReflected : 0);
  return v;
}

// floor(x^128 / P) without its x^64 term, reflected. Long division of x^128 by P: the first
// step leaves P' * x^64, then each set coefficient from x^127 down to x^64 gives a quotient bit
// and subtracts P shifted up to it. Only the upper 64 coefficients of the remainder decide
// quotient bits, so only they are kept.
constexpr uint64_t barrett_quotient() {
  uint64_t high = kPolynomial;  // coefficients of x^64..x^127 of the remainder
  uint64_t quotient = 0;
  for (int s = 63; s >= 0; --s) {
    if ((high >> s) & 1) {
      quotient |= uint64_t{1} << s;
      high ^= uint64_t{1} << s;                    // the x^(64+s) term of P * x^s
      if (s > 0) high ^= kPolynomial >> (64 - s);  // P' * x^s, its part above x^63
    }
  }
  return reflect(quotient);
}

constexpr uint64_t kBarrettQuotient = barrett_quotient();

// Folding a 16-byte block X forward over D bits: X = H x^64 + L (H the first eight bytes), and
// X x^D = H x^(D+64) + L x^D is congruent to H (x^(D+64) mod P) + L (x^D mod P), a 128-bit value
// that is simply added to the block D bits further on. The products' extra x is taken off the
// exponents.
struct FoldConstants {
  uint64_t first;   // for H: x^(D+63) mod P
  uint64_t second;  // for L: x^(D-1) mod P
};

constexpr FoldConstants fold_constants(unsigned distance_bits) {
  return {x_pow_mod(distance_bits + 63), x_pow_mod(distance_bits - 1)};
}

constexpr FoldConstants kFold128 = fold_constants(128);
constexpr FoldConstants kFold256 = fold_constants(256);
constexpr FoldConstants kFold384 = fold_constants(384);
constexpr FoldConstants kFold512 = fold_constants(512);
constexpr uint64_t kXPow127 = x_pow_mod(127);  // H x^128 of the final reduction

constexpr size_t kLaneBytes = 16;
constexpr size_t kLanes = 4;

#define KORVEN_CLMUL __attribute__((target("pclmul,sse2")))

KORVEN_CLMUL inline __m128i constants(FoldConstants k) {
  return _mm_set_epi64x(static_cast<long long>(k.second), static_cast<long long>(k.first));
}

KORVEN_CLMUL inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KORVEN_CLMUL inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

KORVEN_CLMUL inline uint64_t low_half(__m128i x) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(x));
}

KORVEN_CLMUL inline uint64_t high_half(__m128i x) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
}

KORVEN_CLMUL inline __m128i product(uint64_t a, uint64_t b) {
  return _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                              _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
}

// Requires: length >= kLanes * kLaneBytes.
KORVEN_CLMUL uint64_t crc64_folded(const uint8_t* p, size_t length, uint64_t crc) {
  // A register that starts at R instead of zero is the same as R added to the first 64 bits of
  // the message.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi64_si128(static_cast<long long>(~crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += kLanes * kLaneBytes;
  length -= kLanes * kLaneBytes;
  const __m128i k512 = constants(kFold512);
  for (; length >= kLanes * kLaneBytes; p += kLanes * kLaneBytes, length -= kLanes * kLaneBytes) {
    x0 = _mm_xor_si128(fold(x0, k512), load(p));
    x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
  }
  const __m128i k128 = constants(kFold128);
  __m128i x =
      _mm_xor_si128(_mm_xor_si128(fold(x0, constants(kFold384)), fold(x1, constants(kFold256))),
                    _mm_xor_si128(fold(x2, k128), x3));
  for (; length >= kLaneBytes; p += kLaneBytes, length -= kLaneBytes) {
    x = _mm_xor_si128(fold(x, k128), load(p));
  }

  // The register is X x^64 mod P. With X = H x^64 + L: H x^128 folds to a 128-bit value, and
  // L x^64 is L moved into the upper coefficients, giving Y = A x^64 + B.
  const __m128i y = _mm_xor_si128(product(low_half(x), kXPow127), _mm_srli_si128(x, 8));
  const uint64_t a = low_half(y);
  const uint64_t b = high_half(y);
  // Barrett: q = floor(A x^64 / P) = A + floor(A Q' / x^64), Q' the quotient without x^64;
  // then A x^64 mod P = (q P') mod x^64. In the reflected order the division by x^64 is the low
  // half shifted up by one, and the residue is the product's coefficients x^0..x^63, bits 63..126.
  const uint64_t q = a ^ (low_half(product(a, kBarrettQuotient)) << 1);
  const __m128i qp = product(q, kPolynomialReflected);
  const uint64_t reg = b ^ ((low_half(qp) >> 63) | (high_half(qp) << 1));
  crc = ~reg;
  return length == 0 ? crc : crc64_table(p, length, crc);
}

#undef KORVEN_CLMUL

}  // namespace

bool crc64_clmul_supported() {
  static const bool supported = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
  }();
  return supported;
}

uint64_t crc64_clmul(const void* data, size_t length, uint64_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (length < kLanes * kLaneBytes || !crc64_clmul_supported()) {
    return crc64_table(p, length, crc);
  }
  return crc64_folded(p, length, crc);
}

#else  // no carry-less multiplication on this architecture

bool crc64_clmul_supported() {
  return false;
}

uint64_t crc64_clmul(const void* data, size_t length, uint64_t crc) {
  return crc64_table(data, length, crc);
}

#endif

}  // namespace korven
