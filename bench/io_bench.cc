// CRC-64 over 4 KiB blocks, and DiskImage sequential 1 MiB transfers beside plain pread/pwrite
// of the same sizes on the same kind of file, so the two can be compared in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/temp_folder.h"
#include "common/crc64.h"
#include "engine/member/disk_image.h"

namespace {

// Each timed transfer moves this much; 256 MiB holds exactly 256 of them, so the offsets wrap back
// to 0 without a partial chunk at the end.
constexpr size_t kChunk = 1 << 20;
constexpr uint64_t kFileSize = 256ull << 20;  // stays in the page cache

void BM_Crc64_4KiB(benchmark::State& state) {
  std::vector<uint8_t> block(4096);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131);
  uint64_t crc = 0;
  for (auto _ : state) {
    // The same cached block is hashed every time, so this measures the CRC alone; DoNotOptimize
    // keeps the call from being dropped.
    crc = korven::crc64(block.data(), block.size());
    benchmark::DoNotOptimize(crc);
  }
  // Each iteration counts as the 4096 bytes of one block.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Crc64_4KiB);

using korven_bench::TempFolder;

// Writes the whole file once so reads come from the page cache, as they would in both arms.
void fill(korven::DiskImage& image) {
  std::vector<uint8_t> chunk(kChunk, 0x5A);
  for (uint64_t off = 0; off < kFileSize; off += kChunk) image.write(off, chunk.data(), kChunk);
}

void BM_DiskImage_Read1MiB(benchmark::State& state) {
  TempFolder tmp;
  korven::DiskImage image(tmp.win("m.img"), true, false);
  // The image is sized to the full 256 MiB first, so every write of fill lands inside it.
  image.set_size(kFileSize);
  fill(image);
  std::vector<uint8_t> buffer(kChunk);
  uint64_t off = 0;
  for (auto _ : state) {
    image.read(off, buffer.data(), kChunk);
    // Offsets run 0, 1 MiB, up to 255 MiB, then wrap to 0, so no read passes the end of the file.
    off = (off + kChunk) % kFileSize;
  }
  // The product is taken in 64 bits before the cast, so long runs do not overflow.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_DiskImage_Read1MiB);

void BM_Pread_Read1MiB(benchmark::State& state) {
  TempFolder tmp;
  {
    korven::DiskImage image(tmp.win("m.img"), true, false);
    image.set_size(kFileSize);
    fill(image);
  }
  int fd = open((tmp.dir + "/m.img").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buffer(kChunk);
  uint64_t off = 0;
  for (auto _ : state) {
    // A short or failed read stops the run with an error rather than timing partial transfers.
    if (pread(fd, buffer.data(), kChunk, static_cast<off_t>(off)) != static_cast<ssize_t>(kChunk)) {
      state.SkipWithError("pread failed");
      break;
    }
    off = (off + kChunk) % kFileSize;
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Pread_Read1MiB);

void BM_DiskImage_Write1MiB(benchmark::State& state) {
  TempFolder tmp;
  korven::DiskImage image(tmp.win("m.img"), true, false);
  image.set_size(kFileSize);
  // After the fill, the timed writes overwrite bytes that already exist rather than extending the
  // file.
  fill(image);
  // 0xA5 differs from the fill's 0x5A, so every timed write changes the bytes it covers.
  std::vector<uint8_t> buffer(kChunk, 0xA5);
  uint64_t off = 0;
  for (auto _ : state) {
    image.write(off, buffer.data(), kChunk);
    off = (off + kChunk) % kFileSize;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_DiskImage_Write1MiB);

void BM_Pwrite_Write1MiB(benchmark::State& state) {
  TempFolder tmp;
  {
    korven::DiskImage image(tmp.win("m.img"), true, false);
    image.set_size(kFileSize);
    fill(image);
  }
  // Read and write access, since the loop writes with pwrite.
  int fd = open((tmp.dir + "/m.img").c_str(), O_RDWR | O_CLOEXEC);
  std::vector<uint8_t> buffer(kChunk, 0xA5);
  uint64_t off = 0;
  for (auto _ : state) {
    // As with the read, a short write ends the run with an error.
    if (pwrite(fd, buffer.data(), kChunk, static_cast<off_t>(off)) !=
        static_cast<ssize_t>(kChunk)) {
      state.SkipWithError("pwrite failed");
      break;
    }
    off = (off + kChunk) % kFileSize;
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Pwrite_Write1MiB);

}  // namespace
