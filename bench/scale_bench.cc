// How the cost of everyday operations grows with the size of the namespace. Each pool is one v6
// member on tmpfs (/dev/shm when it exists) holding the folder "d" with 1k, 10k or 100k files in
// it, so the root has one child. The pools are built once per size, straight from create
// records and one checkpoint, and reused by every case of that size:
//
//  - "base": the checkpoint alone, an empty journal;
//  - "renamed": base plus 1,000 live renames, all still in the journal;
//  - "live": the pool the changing cases work on, opened once over a device that counts the
//    member reads, with a 64 MiB file for the sequential read and a 4 KiB file to overwrite.
//
// Run it with repetitions and compare medians of cases of one run: the machine may be busy.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/counting_device.h"
#include "bench/temp_folder.h"
#include "common/crc64.h"
#include "crypto/byte_span.h"
#include "engine/files/system_time.h"
#include "engine/journal/journal_ops.h"
#include "engine/layout/format_layout.h"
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

constexpr uint64_t kMemberSize = 1024 * kMiB;  // sparse
constexpr uint64_t kChunk = kMiB;
constexpr uint64_t kReadFileBytes = 64 * kMiB;
constexpr uint64_t kRenamesInJournal = 1000;
constexpr uint64_t kBlock = korven::kChecksumBlockSize;
constexpr uint64_t kGroupBytes = korven::kChecksumGroupBlocks * kBlock;
const std::string kReadFile = "d/read";
const std::string kOverwriteFile = "d/over";

using korven_bench::CountingDevice;

// The folder every pool of the run lives in, on tmpfs when there is one; removed at exit.
korven_bench::TempFolder& folder() {
  static korven_bench::TempFolder instance(std::filesystem::exists("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path());
  return instance;
}

std::string file_name(const char* stem, uint64_t index) {
  char name[32];
  std::snprintf(name, sizeof(name), "d/%s%07llu", stem, static_cast<unsigned long long>(index));
  return name;
}

// Formats `image` and fills it with "d" and `files` files in it, applied as create records
// without a journal, then takes one checkpoint. A first open wipes the older checkpoint slot,
// so later opens of the pool write nothing.
void build_pool(const std::u16string& image, uint64_t files) {
  korven::format_v6({image}, kMemberSize);
  {
    auto state = std::make_unique<korven::PoolState>(korven::layout_v6);
    state->construct_v6({image}, false, korven::ByteSpan(), false);
    const uint64_t time = korven::current_filetime();
    state->apply_journal_record(korven::create_payload(korven::layout_v6, "d", korven::kAnyMember,
                                                       korven::kKindDirectory,
                                                       korven::kAttributeDirectory, time));
    for (uint64_t i = 0; i < files; ++i) {
      state->apply_journal_record(korven::create_payload(korven::layout_v6, file_name("f", i),
                                                         korven::kAnyMember, korven::kKindFile,
                                                         korven::kAttributeNormal, time));
    }
    state->take_checkpoint();
  }
  korven::Pool::open_v6({image});
}

struct LivePool {
  korven::Pool pool;
  korven::PoolState* state;  // owned by `pool`
  CountingDevice* device;    // owned by the member
};

LivePool open_counting(const std::u16string& image) {
  auto state = std::make_unique<korven::PoolState>(korven::layout_v6);
  auto device =
      std::make_unique<CountingDevice>(std::make_unique<korven::DiskImage>(image, false, false));
  CountingDevice* counting = device.get();
  std::vector<std::unique_ptr<korven::PoolMember>> members;
  members.push_back(std::make_unique<korven::PoolMember>(std::move(device), false));
  state->assemble(std::move(members), korven::ByteSpan(), false);
  korven::PoolState* raw = state.get();
  return {korven::Pool(std::move(state)), raw, counting};
}

struct Pools {
  std::u16string base;
  std::u16string renamed;
  std::unique_ptr<LivePool> live;
  uint64_t renames = 0;  // live renames so far: odd when d/f0000000 is at d/x0000000
  uint64_t creates = 0;
};

Pools& pools(uint64_t files) {
  static std::map<uint64_t, Pools> cache;
  auto found = cache.find(files);
  if (found != cache.end()) return found->second;
  Pools& p = cache[files];
  const std::string stem = "pool-" + std::to_string(files);

  p.base = folder().win(stem + "-base.img");
  build_pool(p.base, files);

  p.renamed = folder().win(stem + "-renamed.img");
  build_pool(p.renamed, files);
  {
    korven::Pool pool = korven::Pool::open_v6({p.renamed});
    for (uint64_t i = 0; i < kRenamesInJournal; ++i) {
      pool.rename(file_name("f", i % files), file_name("r", i % files), false);
    }
  }

  const std::u16string live = folder().win(stem + "-live.img");
  build_pool(live, files);
  p.live = std::make_unique<LivePool>(open_counting(live));
  korven::Pool& pool = p.live->pool;
  std::vector<uint8_t> chunk(kChunk);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 131 + 7);
  pool.create_file(kReadFile);
  for (uint64_t offset = 0; offset < kReadFileBytes; offset += kChunk) {
    pool.write_file(kReadFile, offset, chunk);
  }
  pool.create_file(kOverwriteFile);
  pool.write_file(kOverwriteFile, 0, std::span(chunk).first(kBlock));
  // Once a checkpoint selects the checksum page of the small file's block, each write builds
  // the other page of its group, and from the second write on that page is the one the last
  // checkpoint selects: every overwrite of the block then has to take a checkpoint first.
  {
    std::scoped_lock lock(p.live->state->mutex);
    p.live->state->take_checkpoint();
  }
  pool.write_file(kOverwriteFile, 0, std::span(chunk).first(kBlock));
  return p;
}

void BM_OpenWith1000RenamesInJournal(benchmark::State& state) {
  const Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    korven::Pool pool = korven::Pool::open_v6({p.renamed});
    benchmark::DoNotOptimize(pool);
  }
}

void BM_OpenFromCheckpointAlone(benchmark::State& state) {
  const Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    korven::Pool pool = korven::Pool::open_v6({p.base});
    benchmark::DoNotOptimize(pool);
  }
}

// Moves one file back and forth inside "d".
void BM_RenameOneFile(benchmark::State& state) {
  Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  const std::string names[2] = {file_name("f", 0), file_name("x", 0)};
  for (auto _ : state) {
    const uint64_t at = p.renames % 2;
    p.live->pool.rename(names[at], names[at ^ 1], false);
    ++p.renames;
  }
}

void BM_ListRootWithOneChild(benchmark::State& state) {
  const Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<korven::DirectoryEntry> children = p.live->pool.list_directory("");
    if (children.size() != 1) {
      state.SkipWithError("the root should have one child");
      break;
    }
    benchmark::DoNotOptimize(children);
  }
}

void BM_ListEntries(benchmark::State& state) {
  const Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<korven::DirectoryEntry> entries = p.live->pool.list_entries();
    benchmark::DoNotOptimize(entries);
  }
}

// A 4 KiB overwrite of a 4 KiB file; the counter says how many of them had to take a
// checkpoint first because the last checkpoint still selects the checksum page they replace.
void BM_Overwrite4KiBForcingCheckpoint(benchmark::State& state) {
  Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  std::vector<uint8_t> block(kBlock, 0x3C);
  const uint64_t generation = p.live->state->checkpoint_generation;
  for (auto _ : state) {
    block[0] += 1;
    p.live->pool.write_file(kOverwriteFile, 0, block);
  }
  state.counters["checkpoints"] =
      benchmark::Counter(static_cast<double>(p.live->state->checkpoint_generation - generation),
                         benchmark::Counter::kAvgIterations);
}

void BM_CreateFile(benchmark::State& state) {
  Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) p.live->pool.create_file(file_name("c", p.creates++));
}

// Reads the 64 MiB file 1 MiB at a time, round and round, with every block verified.
void BM_SequentialReadV6(benchmark::State& state) {
  Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  std::vector<uint8_t> buffer(kChunk);
  uint64_t offset = 0;
  const uint64_t reads = p.live->device->reads;
  for (auto _ : state) {
    p.live->pool.read_file(kReadFile, offset, buffer);
    benchmark::DoNotOptimize(buffer.data());
    offset = (offset + kChunk) % kReadFileBytes;
  }
  const double issued = static_cast<double>(p.live->device->reads - reads);
  const double bytes = static_cast<double>(state.iterations() * kChunk);
  state.counters["member_reads_per_MiB"] = issued * kMiB / bytes;
  state.counters["member_reads_per_group"] = issued * kGroupBytes / bytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

// The floor of the read above: the same member bytes, one read call of the (plain) member per
// 1 MiB or per extent run when shorter, and the CRC-64 of every 4 KiB block.
void BM_PreadPlusCrc64SameBytes(benchmark::State& state) {
  Pools& p = pools(static_cast<uint64_t>(state.range(0)));
  std::vector<std::pair<uint64_t, uint64_t>> pieces;  // physical offset, length
  for (const auto& [logical, extent] : p.live->state->files.at(kReadFile).extent_map) {
    for (uint64_t done = 0; done < extent.length; done += kChunk) {
      pieces.emplace_back(extent.physical_offset + done, std::min(kChunk, extent.length - done));
    }
  }
  korven::PoolMember& member = *p.live->state->members[0];
  std::vector<uint8_t> buffer(kChunk);
  size_t next = 0;
  uint64_t bytes = 0;
  uint64_t crc = 0;
  for (auto _ : state) {
    for (uint64_t got = 0; got < kChunk;) {
      const auto [physical, length] = pieces[next];
      next = (next + 1) % pieces.size();
      member.read(physical, buffer.data(), length);
      for (uint64_t block = 0; block < length; block += kBlock) {
        crc ^= korven::crc64(buffer.data() + block, kBlock);
      }
      got += length;
      bytes += length;
    }
  }
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_OpenWith1000RenamesInJournal)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFromCheckpointAlone)->Apply(sizes)->Unit(benchmark::kMillisecond);
// Fixed batches keep the journal from filling up in most repetitions; the median leaves out
// the one that pays a checkpoint for a full journal half.
BENCHMARK(BM_RenameOneFile)->Apply(sizes)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListRootWithOneChild)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListEntries)->Apply(sizes)->Unit(benchmark::kMicrosecond);
// Each write takes a full checkpoint: a fixed batch keeps the 100k case affordable.
BENCHMARK(BM_Overwrite4KiBForcingCheckpoint)
    ->Apply(sizes)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateFile)->Apply(sizes)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SequentialReadV6)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreadPlusCrc64SameBytes)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
