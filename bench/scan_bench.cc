// The member image scan over a folder that holds every case spelling of one name beside a folder
// of as many different names: a host folder may hold such twins (a sync tool leaves them, anyone
// who may write in a scanned folder can add them), and the scan must cost about the same for
// both. One-byte files, so the scan's own work is timed: no file is opened for its header.
// The ratio of the two times is the figure to watch; bench/scan_speed.sh gives it for the
// Windows DLL under Wine too.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/temp_folder.h"
#include "windows/image_scan.h"

namespace {

using korven_bench::TempFolder;

constexpr size_t kMaxEntries = 4096;
constexpr size_t kMaxDepth = 4;

void write_one_byte(const std::string& path) {
  std::ofstream(path, std::ios::binary) << 'x';
}

// `count` spellings of the one name "abcdefgh" (bit i of the number upper-cases letter i), or
// `count` names that differ in more than case, of the same length.
void fill_folder(const std::string& folder, size_t count, bool spellings) {
  std::filesystem::create_directory(folder);
  for (size_t n = 0; n < count; ++n) {
    std::string name = "abcdefgh";
    if (spellings) {
      for (size_t i = 0; i < name.size(); ++i) {
        if (n >> i & 1) name[i] = static_cast<char>(name[i] - 'a' + 'A');
      }
    } else {
      name = "f" + std::to_string(10000000 + n).substr(1);
    }
    write_one_byte(folder + "/" + name);
  }
}

void scan_folder(benchmark::State& state, bool spellings) {
  const size_t count = static_cast<size_t>(state.range(0));
  TempFolder temp;
  fill_folder(temp.dir + "/scanned", count, spellings);
  const std::vector<std::u16string> roots{temp.win("scanned")};
  for (auto _ : state) {
    korven::ScanResult result = korven::scan_member_images(roots, false, kMaxEntries, kMaxDepth);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

void BM_ScanDistinctNames(benchmark::State& state) {
  scan_folder(state, false);
}
void BM_ScanCaseSpellings(benchmark::State& state) {
  scan_folder(state, true);
}
BENCHMARK(BM_ScanDistinctNames)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCaseSpellings)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
