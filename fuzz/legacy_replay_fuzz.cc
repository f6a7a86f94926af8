// v1 to v3 pools, whose open replays each member's whole journal, with their journals changed
// as any image may hold them, then opened. The open must replay exactly the records every
// member holds alike from the first, read by the record frame written in the target; it must
// mark the journal diverged exactly when a member holds more or its journal ends in damage
// (then a v2 or v3 pool is read-only); and records it had accepted before must open again.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/error.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pools.h"
#include "fuzz/journal_oracle.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

constexpr uint64_t kJournalOffset = 8192;
// The pool images' records all lie in the journal's first 64 KiB; behind them it is zero.
constexpr uint64_t kPatchLength = 64 * 1024;

uint64_t journal_length(uint32_t version) {
  return version == 1 ? 2u << 20 : 64u << 20;
}

struct Image {
  fuzz::PoolImage pool;
  std::unique_ptr<PoolState> opened;          // the pool as written
  std::vector<std::vector<uint8_t>> records;  // member 0's records as written
};

const Image& image(uint32_t version) {
  static std::map<uint32_t, Image> images;
  auto found = images.find(version);
  if (found == images.end()) {
    Image made{fuzz::make_pool_image(version, false), nullptr, {}};
    made.opened = fuzz::open_pool_image(made.pool.spec, fuzz::copy_disks(made.pool.disks));
    const std::vector<uint8_t> journal = made.pool.disks[0]->peek(kJournalOffset, kPatchLength);
    made.records = oracle::expected_scan(oracle::JournalArea(journal, journal_length(version)),
                                         version, 1, false)
                       .records;
    found = images.emplace(version, std::move(made)).first;
  }
  return found->second;
}

}  // namespace

// Input: version selector (v1 to v3), then patches of the journals' first 64 KiB, each: member
// u8, offset u32, flags u8 (bit 0: fix the checksums of the records touched), a u8 length and
// the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint32_t version = 1 + in.u8() % 3;
  const Image& base = image(version);
  const auto disks = fuzz::copy_disks(base.pool.disks);
  std::vector<std::vector<uint8_t>> journals;
  for (const auto& disk : disks) journals.push_back(disk->peek(kJournalOffset, kPatchLength));
  while (!in.empty()) {
    std::vector<uint8_t>& journal = journals[in.u8() % journals.size()];
    const uint64_t offset = in.u32() % kPatchLength;
    const bool fix = in.u8() & 1;
    const std::vector<uint8_t> bytes = in.bytes(in.u8());
    const uint64_t end = std::min<uint64_t>(kPatchLength, offset + bytes.size());
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(end - offset),
              journal.begin() + static_cast<long>(offset));
    if (fix) oracle::fix_record_checksums(journal, version, offset, end);
  }
  for (size_t i = 0; i < disks.size(); ++i)
    disks[i]->poke(kJournalOffset, journals[i].data(), journals[i].size());

  // Each member's records, the prefix they share, and whether any went further or broke off.
  std::vector<oracle::ExpectedScan> scans;
  size_t fewest = SIZE_MAX;
  for (const std::vector<uint8_t>& journal : journals) {
    scans.push_back(oracle::expected_scan(oracle::JournalArea(journal, journal_length(version)),
                                          version, 1, false));
    fewest = std::min(fewest, scans.back().records.size());
  }
  size_t common = 0;
  while (common < fewest &&
         std::all_of(scans.begin(), scans.end(), [&](const oracle::ExpectedScan& scan) {
           return scan.records[common] == scans[0].records[common];
         })) {
    ++common;
  }
  bool diverged = false;
  for (const oracle::ExpectedScan& scan : scans)
    diverged = diverged || scan.damaged || scan.records.size() > common;
  uint64_t position = kJournalOffset;
  for (size_t i = 0; i < common; ++i) position += version == 1 ? scans[0].records[i].size() : 4096;
  const bool as_written =
      common <= base.records.size() &&
      std::equal(scans[0].records.begin(), scans[0].records.begin() + static_cast<long>(common),
                 base.records.begin());

  std::unique_ptr<PoolState> opened;
  try {
    opened = fuzz::open_pool_image(base.pool.spec, disks);
  } catch (const Error& error) {
    // Only records the pool never accepted may refuse it.
    if (as_written) std::fprintf(stderr, "refused: %s\n", error.what());
    FUZZ_CHECK(!as_written);
    return 0;
  }
  FUZZ_CHECK(opened->next_sequence == common + 1);
  FUZZ_CHECK(opened->journal_position == position);
  FUZZ_CHECK(opened->journal_diverged == diverged);
  FUZZ_CHECK(opened->writable == !(diverged && version >= 2));
  if (as_written && common == base.records.size())
    FUZZ_CHECK(fuzz::same_metadata(*opened, *base.opened));
  return 0;
}
