// XTS-AES throughput of this build's cipher over 4096-byte units, one unit per call and in runs
// (the member I/O's write batches of 16 units and its read runs of up to 64). On Windows
// systems without an XTS-AES provider (Wine) this is the AES-ECB fallback, whose per-call cost
// the runs save. A plain program rather than a Google Benchmark one, so the same source runs on
// Linux and, built for Windows, under Wine. Prints MB/s (10^6 bytes per second of wall time), one
// line per round and direction; the call patterns alternate within a round.
//   xts_speed [MiB per pattern and round, default 64] [rounds, default 5]
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypto/xts_cipher.h"

namespace {

constexpr size_t kUnit = korven::kXtsUnitSize;
constexpr size_t kBufferUnits = 64;

double megabytes_per_second(korven::XtsCipher& cipher, bool encrypt, size_t run_units,
                            std::vector<uint8_t>& buffer, size_t mib) {
  const size_t passes = mib * (1 << 20) / buffer.size();
  uint64_t unit = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t pass = 0; pass < passes; ++pass) {
    for (size_t at = 0; at < buffer.size(); at += run_units * kUnit) {
      korven::ByteSpan in(buffer.data() + at, run_units * kUnit);
      korven::MutableByteSpan out(buffer.data() + at, run_units * kUnit);
      if (run_units == 1) {
        encrypt ? cipher.encrypt_unit(unit, in, out) : cipher.decrypt_unit(unit, in, out);
      } else {
        encrypt ? cipher.encrypt_units(unit, in, out) : cipher.decrypt_units(unit, in, out);
      }
      unit += run_units;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(passes * buffer.size()) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 && std::atoi(argv[1]) > 0 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::array<uint8_t, 64> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  korven::XtsCipher cipher(key);
  std::vector<uint8_t> buffer(kBufferUnits * kUnit);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 13);
  for (int round = 0; round < rounds; ++round) {
    for (bool encrypt : {false, true}) {
      const double one = megabytes_per_second(cipher, encrypt, 1, buffer, mib);
      const double sixteen = megabytes_per_second(cipher, encrypt, 16, buffer, mib);
      const double sixty_four = megabytes_per_second(cipher, encrypt, 64, buffer, mib);
      std::printf("xts %s MB/s: unit by unit %.1f  runs of 16 %.1f  runs of 64 %.1f\n",
                  encrypt ? "encrypt" : "decrypt", one, sixteen, sixty_four);
      std::fflush(stdout);
    }
  }
  return 0;
}
