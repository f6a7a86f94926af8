// Time of the member image scan over a folder of different names and over a folder of the case
// spellings of one name, and the ratio of the two. A plain program rather than a Google
// Benchmark one, so the same source runs on Linux and, built for Windows, under Wine, where no
// Windows program can make the case twins: bench/scan_speed.sh makes both folders on the host.
// Prints the best time of each over the repeats, scanning the two folders by turns.
//   scan_speed <repeats> <folder of distinct names> <folder of case spellings>
// Paths are Windows paths (ASCII).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "windows/image_scan.h"

namespace {

std::u16string wide(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Seconds one scan of `folder` takes; exits when the scan reports an error line.
double scan_seconds(const std::u16string& folder) {
  const auto start = std::chrono::steady_clock::now();
  const korven::ScanResult result = korven::scan_member_images({folder}, false, 4096, 4);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result.errors.empty()) {
    std::fprintf(stderr, "scan_speed: the scan reported an error line\n");
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: scan_speed <repeats> <folder of distinct names> "
                 "<folder of case spellings>\n");
    return 2;
  }
  const int repeats = std::max(1, std::atoi(argv[1]));
  const std::u16string distinct = wide(argv[2]);
  const std::u16string spellings = wide(argv[3]);
  double best_distinct = 1e300;
  double best_spellings = 1e300;
  for (int round = 0; round < repeats; ++round) {
    best_distinct = std::min(best_distinct, scan_seconds(distinct));
    best_spellings = std::min(best_spellings, scan_seconds(spellings));
  }
  std::printf("distinct names: %.3f ms\ncase spellings: %.3f ms\nratio: %.2f\n",
              best_distinct * 1e3, best_spellings * 1e3, best_spellings / best_distinct);
  return 0;
}
