// Reads that stream from a disk, side by side with the system's own reads of the same bytes:
//
//  - cold sequential reads of a 256 MiB file of a v4, a v6 and an encrypted v6 pool, 1 MiB per
//    call, each beside a cold pread of the member bytes the file's extents cover (same order,
//    1 MiB per call) and, for the encrypted pool, beside XTS-AES decryption of 1 MiB. Before
//    every run the members' pages are dropped from the page cache
//    (posix_fadvise(POSIX_FADV_DONTNEED) after fdatasync), which needs no root; the images
//    lie on the temporary folder's disk, never on tmpfs.
//  - the same cold pread of the v6 pool's bytes with a CRC-64 of every block, leaving read-ahead
//    to the system or also asking for the next 1 MiB before each read: what a reader without
//    threads gains, or loses, by asking.
//  - a scrub of a v6 pool of 100k files of 4 KiB (on tmpfs when there is one), counting the
//    member reads per data block scrubbed.
//
// Time is wall-clock for the cold reads (the disk's wait is the cost) and CPU time for the
// rest. Run with --benchmark_enable_random_interleaving=true and --benchmark_repetitions=10 (say)
// so that each case runs beside its reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/counting_device.h"
#include "bench/temp_folder.h"
#include "common/crc64.h"
#include "common/le.h"
#include "crypto/byte_span.h"
#include "crypto/xts_cipher.h"
#include "engine/files/system_time.h"
#include "engine/journal/journal_ops.h"
#include "engine/member/disk_image.h"
#include "engine/member/member_device.h"
#include "engine/member/pool_member.h"
#include "engine/pool/format_pool.h"
#include "engine/space/data_checksum.h"
#include "engine/state/path_rules.h"
#include "engine/state/pool.h"
#include "engine/state/pool_state.h"

namespace {

using korven::kMiB;

constexpr uint64_t kChunk = kMiB;
constexpr uint64_t kFileBytes = 256 * kMiB;
constexpr uint64_t kMemberSize = 1024 * kMiB;  // sparse
constexpr char kPassword[] = "stream bench password";
const std::string kFile = "f";

enum Kind { kV4 = 0, kV6 = 1, kV6Encrypted = 2 };

korven_bench::TempFolder& disk_folder() {
  static korven_bench::TempFolder instance;  // the temporary folder's own disk
  return instance;
}

std::string host_path(const std::u16string& win) {
  std::string out;
  for (char16_t c : win.substr(2)) out.push_back(c == u'\\' ? '/' : static_cast<char>(c));
  return out;
}

// Writes back and drops every cached page of the image at `path`.
void drop_pages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

struct ColdPool {
  std::vector<std::u16string> images;
  std::unique_ptr<korven::Pool> pool;
  // Host path of the member and physical runs of the file's extents, in logical order.
  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> runs;
};

// Opens the pool as Pool::open_v4 / open_v6 / open_v6_encrypted do, keeping a view of its state
// for the file's extents.
std::unique_ptr<korven::Pool> open_pool(Kind kind, const std::vector<std::u16string>& images,
                                        korven::PoolState** view) {
  auto state =
      std::make_unique<korven::PoolState>(kind == kV4 ? korven::layout_v4 : korven::layout_v6);
  if (kind == kV4) {
    state->construct_v4(images);
  } else if (kind == kV6) {
    state->construct_v6(images, false, korven::ByteSpan(), false);
  } else {
    state->construct_v6(images, false, korven::ByteSpan(std::string_view(kPassword)), true);
  }
  *view = state.get();
  return std::make_unique<korven::Pool>(std::move(state));
}

ColdPool& cold_pool(Kind kind) {
  static std::map<Kind, ColdPool> cache;
  auto found = cache.find(kind);
  if (found != cache.end()) return found->second;
  ColdPool& p = cache[kind];
  const std::string stem = "cold-" + std::to_string(kind);
  p.images.push_back(disk_folder().win(stem + "-a.img"));
  if (kind == kV4) {
    p.images.push_back(disk_folder().win(stem + "-b.img"));
    korven::format_v4(p.images, kMemberSize);
  } else if (kind == kV6) {
    korven::format_v6(p.images, kMemberSize);
  } else {
    korven::format_v6_encrypted(p.images, kMemberSize,
                                korven::ByteSpan(std::string_view(kPassword)));
  }
  korven::PoolState* view = nullptr;
  p.pool = open_pool(kind, p.images, &view);
  std::vector<uint8_t> chunk(kChunk);
  p.pool->create_file(kFile);
  for (uint64_t offset = 0; offset < kFileBytes; offset += kChunk) {
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 131 + offset);
    p.pool->write_file(kFile, offset, chunk);
  }
  // Reopened so that the pool's state is what an open finds.
  p.pool.reset();
  p.pool = open_pool(kind, p.images, &view);
  korven::PoolState& state = *view;
  for (const auto& [logical, extent] : state.files.at(kFile).extent_map) {
    const auto* image =
        dynamic_cast<korven::DiskImage*>(state.members.at(extent.member)->device.get());
    p.runs.push_back({host_path(image->path()), {extent.physical_offset, extent.length}});
  }
  return p;
}

void drop_all(const ColdPool& p) {
  for (const std::u16string& image : p.images) drop_pages(host_path(image));
}

void BM_ColdRead(benchmark::State& state) {
  ColdPool& p = cold_pool(static_cast<Kind>(state.range(0)));
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    state.PauseTiming();
    drop_all(p);
    state.ResumeTiming();
    for (uint64_t offset = 0; offset < kFileBytes; offset += kChunk) {
      p.pool->read_file(kFile, offset, buffer);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// The same member bytes with pread, 1 MiB per call (or an extent's run when shorter).
void BM_ColdPreadSameBytes(benchmark::State& state) {
  ColdPool& p = cold_pool(static_cast<Kind>(state.range(0)));
  std::map<std::string, int> fds;
  for (const auto& [path, run] : p.runs) {
    if (!fds.contains(path)) fds[path] = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  std::vector<uint8_t> buffer(kChunk);
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    drop_all(p);
    state.ResumeTiming();
    for (const auto& [path, run] : p.runs) {
      for (uint64_t done = 0; done < run.second; done += kChunk) {
        const uint64_t length = std::min(kChunk, run.second - done);
        if (pread(fds[path], buffer.data(), length, static_cast<off_t>(run.first + done)) !=
            static_cast<ssize_t>(length)) {
          state.SkipWithError("pread failed");
        }
        bytes += length;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  for (const auto& [path, fd] : fds) close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Cold pread of the v6 pool's member bytes, 1 MiB per call, each call's bytes checked with
// CRC-64 as a verified read does, after telling the system the file is read front to back.
// With argument 1 the reader also asks for the next 1 MiB ahead (POSIX_FADV_WILLNEED) before
// each read, the overlap a reader without threads can ask for; 0 leaves read-ahead to the
// system. Whether asking helps depends on the disk and on the system's own read-ahead window.
void BM_ColdPreadCheckedAskingAhead(benchmark::State& state) {
  ColdPool& p = cold_pool(kV6);
  const bool ask_ahead = state.range(0) != 0;
  std::map<std::string, int> fds;
  for (const auto& [path, run] : p.runs) {
    if (!fds.contains(path)) fds[path] = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  std::vector<uint8_t> buffer(kChunk);
  uint64_t bytes = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    drop_all(p);
    state.ResumeTiming();
    for (const auto& [path, fd] : fds) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (const auto& [path, run] : p.runs) {
      const int fd = fds[path];
      for (uint64_t done = 0; done < run.second; done += kChunk) {
        const uint64_t length = std::min(kChunk, run.second - done);
        const auto at = static_cast<off_t>(run.first + done);
        if (ask_ahead && done != 0)
          posix_fadvise(fd, at + static_cast<off_t>(kChunk), kChunk, POSIX_FADV_WILLNEED);
        if (pread(fd, buffer.data(), length, at) != static_cast<ssize_t>(length)) {
          state.SkipWithError("pread failed");
        }
        for (uint64_t b = 0; b + korven::kChecksumBlockSize <= length;
             b += korven::kChecksumBlockSize) {
          sum += korven::crc64(buffer.data() + b, korven::kChecksumBlockSize);
        }
        bytes += length;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  for (const auto& [path, fd] : fds) close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// XTS-AES-256 decryption of 1 MiB as 4096-byte units: the cipher's share of an encrypted read.
void BM_XtsDecrypt1MiB(benchmark::State& state) {
  std::array<uint8_t, 64> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 29 + 3);
  korven::XtsCipher cipher(key);
  std::vector<uint8_t> in(kChunk, 0x5A);
  std::vector<uint8_t> out(kChunk);
  uint64_t unit = 2;
  for (auto _ : state) {
    for (uint64_t at = 0; at < kChunk; at += korven::kXtsUnitSize) {
      cipher.decrypt_unit(unit++, korven::ByteSpan(in.data() + at, korven::kXtsUnitSize),
                          korven::MutableByteSpan(out.data() + at, korven::kXtsUnitSize));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

using korven_bench::CountingDevice;

constexpr uint64_t kSmallFiles = 100000;

struct ScrubPool {
  korven_bench::TempFolder folder{std::filesystem::exists("/dev/shm")
                                      ? std::filesystem::path("/dev/shm")
                                      : std::filesystem::temp_directory_path()};
  std::unique_ptr<korven::Pool> pool;
  korven::PoolState* state = nullptr;  // owned by `pool`
  CountingDevice* device = nullptr;    // owned by the member
};

// Formats `image` and stores kSmallFiles files of one block each side by side from the data
// offset, as committed writes would leave them (data, one page A per group, live roots), then
// takes one checkpoint. The state is filled directly: through the pool, every other write to a
// group the last checkpoint covers would take a checkpoint of 100k entries first.
void build_small_files(const std::u16string& image) {
  korven::format_v6({image}, kMemberSize);
  {
    korven::PoolState state(korven::layout_v6);
    state.construct_v6({image}, false, korven::ByteSpan(), false);
    korven::PoolMember& member = *state.members[0];
    const uint64_t time = korven::current_filetime();
    std::vector<uint8_t> block(korven::kChecksumBlockSize);
    std::vector<uint8_t> page(korven::kChecksumPageSize, 0);
    char name[32];
    for (uint64_t i = 0; i < kSmallFiles; ++i) {
      std::snprintf(name, sizeof(name), "s%07llu", static_cast<unsigned long long>(i));
      state.apply_journal_record(korven::create_payload(korven::layout_v6, name, korven::kAnyMember,
                                                        korven::kKindFile, korven::kAttributeNormal,
                                                        time));
      for (size_t b = 0; b < block.size(); ++b) block[b] = static_cast<uint8_t>(i * 7 + b);
      const uint64_t physical = korven::kChecksumDataOffset + i * block.size();
      member.write(physical, block.data(), block.size());
      korven::FileEntry& entry = state.files.at(name);
      entry.metadata.size = block.size();
      entry.extent_map[0] = korven::Extent{0, physical, static_cast<uint32_t>(block.size()), 0};
      state.data_tails[0] = physical + block.size();

      const uint64_t index = korven::data_block_index(physical);
      korven::put_u64(page.data(), index % korven::kChecksumGroupBlocks * 8,
                      korven::crc64(block.data(), block.size()));
      if (index % korven::kChecksumGroupBlocks == korven::kChecksumGroupBlocks - 1 ||
          i + 1 == kSmallFiles) {
        const uint64_t group = index / korven::kChecksumGroupBlocks;
        member.write(korven::v6_checksum_page_offset(kMemberSize, group, 0), page.data(),
                     page.size());
        state.checksum_roots[0][group] = {0, korven::crc64(page.data(), page.size())};
        std::fill(page.begin(), page.end(), 0);
      }
    }
    state.take_checkpoint();
  }
  korven::Pool::open_v6({image});  // wipes the older slot, so later opens write nothing
}

ScrubPool& scrub_pool() {
  static ScrubPool p;
  if (p.pool) return p;
  const std::u16string image = p.folder.win("scrub.img");
  build_small_files(image);
  auto state = std::make_unique<korven::PoolState>(korven::layout_v6, true);
  auto device =
      std::make_unique<CountingDevice>(std::make_unique<korven::DiskImage>(image, false, true));
  p.device = device.get();
  std::vector<std::unique_ptr<korven::PoolMember>> members;
  members.push_back(std::make_unique<korven::PoolMember>(std::move(device), false));
  state->assemble(std::move(members), korven::ByteSpan(), false);
  p.state = state.get();
  p.pool = std::make_unique<korven::Pool>(std::move(state));
  return p;
}

void BM_ScrubSmallFiles(benchmark::State& state) {
  ScrubPool& p = scrub_pool();
  uint64_t blocks = 0;
  for (const auto& [path, entry] : p.state->files) {
    for (const auto& [logical, extent] : entry.extent_map) blocks += (extent.length + 4095) / 4096;
  }
  const uint64_t reads = p.device->reads;
  uint64_t bad = 0;
  for (auto _ : state) bad += p.pool->scrub({});
  if (bad != 0) state.SkipWithError("the pool should scrub clean");
  state.counters["member_reads_per_block"] = static_cast<double>(p.device->reads - reads) /
                                             static_cast<double>(blocks * state.iterations());
  state.counters["blocks"] = static_cast<double>(blocks);
}

void kinds(benchmark::internal::Benchmark* b) {
  b->Arg(kV4)->Arg(kV6)->Arg(kV6Encrypted)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_ColdRead)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdPreadSameBytes)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdPreadCheckedAskingAhead)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XtsDecrypt1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrubSmallFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
