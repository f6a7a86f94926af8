// Sequential 1 MiB reads and writes through PoolMember, plain and encrypted, on an image file
// that stays in the page cache, so the cost of the unit cipher path shows beside the plain one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/temp_folder.h"
#include "crypto/derived_key.h"
#include "engine/member/disk_image.h"
#include "engine/member/pool_member.h"

namespace {

constexpr uint64_t kChunk = 1 << 20;
constexpr uint64_t kFileSize = 256ull << 20;
constexpr uint64_t kFirst = kChunk;  // stays clear of the public headers

using korven_bench::TempFolder;

// A member over a fresh image, written in full with non-zero data so that every encrypted unit
// is really decrypted when read (all-zero units skip the cipher).
std::unique_ptr<korven::PoolMember> filled_member(const TempFolder& tmp, bool encrypted) {
  auto image = std::make_unique<korven::DiskImage>(tmp.win("m.img"), true, false);
  image->set_size(kFileSize);
  auto member = std::make_unique<korven::PoolMember>(std::move(image), false);
  member->header.member_index = 1;
  if (encrypted) {
    korven::DerivedKey key;
    auto bytes = key.mutable_bytes();
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    member->header.encrypted = true;
    member->attach_cipher(key);
  }
  std::vector<uint8_t> chunk(kChunk);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 131 + 1);
  for (uint64_t off = kFirst; off < kFileSize; off += kChunk)
    member->write(off, chunk.data(), kChunk);
  return member;
}

uint64_t next_offset(uint64_t off) {
  off += kChunk;
  return off >= kFileSize ? kFirst : off;
}

void BM_PoolMember_Read1MiB(benchmark::State& state) {
  TempFolder tmp;
  auto member = filled_member(tmp, state.range(0) != 0);
  std::vector<uint8_t> buffer(kChunk);
  uint64_t off = kFirst;
  for (auto _ : state) {
    member->read(off, buffer.data(), kChunk);
    benchmark::DoNotOptimize(buffer.data());
    off = next_offset(off);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
  state.SetLabel(state.range(0) ? "encrypted" : "plain");
}
BENCHMARK(BM_PoolMember_Read1MiB)->Arg(0)->Arg(1);

void BM_PoolMember_Write1MiB(benchmark::State& state) {
  TempFolder tmp;
  auto member = filled_member(tmp, state.range(0) != 0);
  std::vector<uint8_t> buffer(kChunk, 0xA5);
  uint64_t off = kFirst;
  for (auto _ : state) {
    member->write(off, buffer.data(), kChunk);
    off = next_offset(off);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
  state.SetLabel(state.range(0) ? "encrypted" : "plain");
}
BENCHMARK(BM_PoolMember_Write1MiB)->Arg(0)->Arg(1);

}  // namespace
