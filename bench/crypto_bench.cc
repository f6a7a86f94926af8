// Cost of the crypto primitives on this machine: XTS-AES-256 per 4096-byte unit (to compare
// with the library's own speed test on the same unit size) and one key derivation at the
// count new encrypted pools use.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "crypto/derived_key.h"
#include "crypto/xts_cipher.h"

namespace {

std::array<uint8_t, 64> bench_key() {
  std::array<uint8_t, 64> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 29 + 3);
  return key;
}

void BM_XtsEncryptUnit(benchmark::State& state) {
  korven::XtsCipher cipher(bench_key());
  alignas(64) static std::array<uint8_t, korven::kXtsUnitSize> plain{}, out{};
  uint64_t unit = 2;
  for (auto _ : state) {
    cipher.encrypt_unit(unit++, plain, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * korven::kXtsUnitSize);
}
BENCHMARK(BM_XtsEncryptUnit);

void BM_XtsDecryptUnit(benchmark::State& state) {
  korven::XtsCipher cipher(bench_key());
  alignas(64) static std::array<uint8_t, korven::kXtsUnitSize> in{}, out{};
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
  uint64_t unit = 2;
  for (auto _ : state) {
    cipher.decrypt_unit(unit++, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * korven::kXtsUnitSize);
}
BENCHMARK(BM_XtsDecryptUnit);

void BM_DeriveKey600k(benchmark::State& state) {
  std::array<uint8_t, korven::kKeySaltSize> salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    korven::DerivedKey key = korven::derive_key(std::string_view("correct horse"), salt, 600000);
    benchmark::DoNotOptimize(key.bytes().data());
  }
}
BENCHMARK(BM_DeriveKey600k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
