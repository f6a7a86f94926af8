// CRC-64 throughput of this build over 4096-byte blocks, the way verified reads, scrub and grow
// checksum data: the build's crc64 (liblzma on Linux; on Windows carry-less folding where the CPU
// has it), and the two routines of builds without liblzma, the table and carry-less folding. A
// plain program rather than a Google Benchmark one, so the same source runs on Linux and, built
// for Windows, under Wine (where CPU work runs natively). Prints GB/s (10^9 bytes per second of
// wall time), one line per round; the routines take turns within a round, each round
// starting with another, after a warm-up of each.
//   crc64_speed [MiB per routine and round, default 1024] [rounds, default 5]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/crc64.h"
#include "common/crc64_clmul.h"
#include "common/crc_table.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr size_t kBuffer = 1 << 20;  // stays in the CPU's caches: the CRC's own speed

using Crc = uint64_t (*)(const void*, size_t, uint64_t);

uint64_t build_crc(const void* p, size_t n, uint64_t c) {
  return korven::crc64(p, n, c);
}
uint64_t table_crc(const void* p, size_t n, uint64_t c) {
  return korven::crc64_table(p, n, c);
}
uint64_t clmul_crc(const void* p, size_t n, uint64_t c) {
  return korven::crc64_clmul(p, n, c);
}

volatile uint64_t sink;

double gigabytes_per_second(Crc crc, const std::vector<uint8_t>& data, size_t passes) {
  uint64_t folded = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t pass = 0; pass < passes; ++pass) {
    for (size_t at = 0; at < data.size(); at += kBlock) folded ^= crc(data.data() + at, kBlock, 0);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sink = folded;
  return static_cast<double>(passes * data.size()) / seconds / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<uint8_t> data(kBuffer);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  const size_t passes = mib > 0 ? mib : 1;
  const bool clmul = korven::crc64_clmul_supported();
  const Crc routines[] = {build_crc, table_crc, clmul_crc};
  const size_t count = clmul ? 3 : 2;
  for (size_t r = 0; r < count; ++r) gigabytes_per_second(routines[r], data, 16);  // warm-up
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with another routine, so none always runs first.
    double speed[3] = {};
    for (size_t k = 0; k < count; ++k) {
      const size_t r = (static_cast<size_t>(round) + k) % count;
      speed[r] = gigabytes_per_second(routines[r], data, passes);
    }
    std::printf("crc64 GB/s: build %.2f  table %.2f  clmul %.2f%s\n", speed[0], speed[1], speed[2],
                clmul ? "" : " (no carry-less multiply)");
    std::fflush(stdout);
  }
  return 0;
}
