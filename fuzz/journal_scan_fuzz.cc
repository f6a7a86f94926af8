// A member's journal area as any image may hold it, plain or (v6) encrypted, in either half of a
// v4 to v6 journal, possibly cut short as a power failure cuts a write: scanned. The records,
// the damaged-tail verdict and the torn-write verdict must be those the record frame gives,
// read by the target's own scan (journal_oracle.h): consecutive sequences, FNV-1a-32 checksums,
// zero fill, the reused half's leftovers and the shapes a torn write leaves.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/journal/journal_scan.h"
#include "engine/layout/format_layout.h"
#include "engine/member/pool_member.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/journal_oracle.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/engine/test_keys.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSector = 512;

}  // namespace

// Input: version selector (v1 to v6); flags (bit 0: fix the checksums; bit 1: v6 encrypted;
// bit 2: v4 to v6 half 1; bit 3: cut a write short); first sequence selector; for a cut the unit
// and the sector it is cut at (each u8); then the area's plaintext from its start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint32_t version = 1 + in.u8() % 6;
  const FormatLayout& layout = *layout_for_version(version);
  const uint8_t flags = in.u8();
  const uint64_t first_sequence = 1 + in.u8() % 8;
  const uint64_t cut_unit = in.u8() % 8;
  const uint64_t cut_sector = 1 + in.u8() % 7;
  const bool encrypted = version == 6 && (flags & 2);
  const uint64_t start = 8192 + (version >= 4 && (flags & 4) ? 0x2000000 : 0);
  const uint64_t area_length = version >= 4 ? 0x2000000 : layout.journal_size;
  std::vector<uint8_t> area = in.bytes(256 * 1024);
  if (flags & 1) oracle::fix_record_checksums(area, version);
  // Whole blocks, so an encrypted member's units are written whole.
  area.resize((area.size() + kBlock - 1) / kBlock * kBlock);

  auto disk = std::make_shared<test::MemoryDisk>(oracle::minimum_member(version));
  PoolMember member(std::make_unique<test::MemoryDevice>(disk), false);
  if (encrypted) {
    member.header.encrypted = true;
    member.header.member_index = 0;
    member.attach_cipher(test::fixed_test_key());
    member.write(start, area.data(), area.size());
  } else {
    disk->poke(start, area.data(), area.size());
  }
  // A write cut short: its unit keeps its first sectors as stored, zeros behind them (an
  // encrypted member's zero sectors read as zero plaintext).
  if ((flags & 8) && version >= 2 && (cut_unit + 1) * kBlock <= area.size()) {
    const uint64_t from = cut_unit * kBlock + cut_sector * kSector;
    const std::vector<uint8_t> zeros(kBlock - cut_sector * kSector);
    disk->poke(start + from, zeros.data(), zeros.size());
    std::fill(area.begin() + static_cast<long>(from),
              area.begin() + static_cast<long>((cut_unit + 1) * kBlock), 0);
  }

  const MemberJournalScan scan =
      scan_member_journal(member, layout, start, area_length, first_sequence);
  const oracle::ExpectedScan expected =
      oracle::expected_scan(oracle::JournalArea(area, area_length), version, first_sequence, true);

  FUZZ_CHECK(scan.damaged_tail == expected.damaged);
  FUZZ_CHECK(scan.torn_tail == expected.torn);
  FUZZ_CHECK(scan.torn_record == expected.torn_record);
  FUZZ_CHECK(scan.records.size() == expected.records.size());
  for (size_t i = 0; i < scan.records.size(); ++i) {
    // A record is its own bytes; a block's zero fill may be kept behind them.
    const std::vector<uint8_t>& want = expected.records[i];
    const JournalRecord& got = scan.records[i];
    FUZZ_CHECK(got.stored.size() >= want.size());
    FUZZ_CHECK(std::equal(want.begin(), want.end(), got.stored.begin()));
    FUZZ_CHECK(oracle::all_zero(got.stored.data() + want.size(), got.stored.size() - want.size()));
    FUZZ_CHECK(got.payload == std::vector<uint8_t>(want.begin() + 20, want.end()));
  }
  return 0;
}
