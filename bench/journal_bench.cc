// Scanning a full v6 journal half: 8,191 records and the terminator block behind them, the
// most a half holds. Once over a member in memory (the scan's own cost) and once over an image
// file whose pages are in the page cache (the scan plus one read call per block).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/temp_folder.h"
#include "engine/error.h"
#include "engine/journal/journal_record.h"
#include "engine/journal/journal_scan.h"
#include "engine/layout/format_layout.h"
#include "engine/layout/journal_format.h"
#include "engine/member/disk_image.h"
#include "engine/member/member_device.h"
#include "engine/member/pool_member.h"

namespace {

constexpr uint64_t kRecords = korven::kJournalHalfSize / 4096 - 1;  // 8,191
constexpr uint64_t kPayloadBytes = 64;                              // a typical create record
constexpr uint64_t kMemberSize = 384 * korven::kMiB;

// A flat in-memory member, enough to hold journal half 0.
class FlatDevice : public korven::MemberDevice {
 public:
  FlatDevice() : bytes_(korven::journal_half_start(1)) {}
  uint64_t size() override { return bytes_.size(); }
  void read(uint64_t offset, void* buffer, uint64_t length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      throw korven::Error("member image read failed", korven::ErrorCode::io);
    }
    std::memcpy(buffer, bytes_.data() + offset, length);
  }
  void write(uint64_t offset, const void* data, uint64_t length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      throw korven::Error("member image write failed", korven::ErrorCode::io);
    }
    std::memcpy(bytes_.data() + offset, data, length);
  }
  void flush_durable() override {}

 private:
  std::vector<uint8_t> bytes_;
};

// Writes records 1 to kRecords into half 0 and a terminator block behind them.
void fill_half(korven::PoolMember& member) {
  std::vector<uint8_t> payload(kPayloadBytes, 0x5A);
  payload[0] = 1;
  uint64_t position = korven::journal_half_start(0);
  for (uint64_t sequence = 1; sequence <= kRecords; ++sequence) {
    const std::vector<uint8_t> record =
        korven::frame_journal_record(sequence, payload, korven::layout_v6);
    member.write(position, record.data(), record.size());
    position += record.size();
  }
  const std::vector<uint8_t> terminator(4096, 0);
  member.write(position, terminator.data(), terminator.size());
}

void scan_half(benchmark::State& state, korven::PoolMember& member) {
  for (auto _ : state) {
    korven::MemberJournalScan scan = korven::scan_member_journal(
        member, korven::layout_v6, korven::journal_half_start(0), korven::kJournalHalfSize, 1);
    if (scan.records.size() != kRecords || scan.damaged_tail) {
      state.SkipWithError("scan did not return every record");
      break;
    }
    benchmark::DoNotOptimize(scan);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * korven::kJournalHalfSize));
}

void BM_ScanFullV6Half_Memory(benchmark::State& state) {
  korven::PoolMember member(std::make_unique<FlatDevice>(), false);
  fill_half(member);
  scan_half(state, member);
}
BENCHMARK(BM_ScanFullV6Half_Memory)->Unit(benchmark::kMillisecond);

using korven_bench::TempFolder;

void BM_ScanFullV6Half_ImageFile(benchmark::State& state) {
  TempFolder tmp;
  auto image = std::make_unique<korven::DiskImage>(tmp.win("member.img"), true, false);
  image->set_size(kMemberSize);  // sparse
  korven::PoolMember member(std::move(image), false);
  fill_half(member);
  scan_half(state, member);
}
BENCHMARK(BM_ScanFullV6Half_ImageFile)->Unit(benchmark::kMillisecond);

}  // namespace
