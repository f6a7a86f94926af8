// Whole small pools, plain and encrypted, changed where their metadata lies and then opened.
// What opens must list and read back without a fault; where it opens with the namespace the
// pool was written with, every read of a checksummed pool (v5, v6) returns the bytes written or
// fails; a plain pool opens from the checkpoint the slot layout makes the common newest one, and
// without one does not open; and it must still open after its next checkpoint with the same
// content. With a torn write put in last, the open must give the journal verdict the record
// frame and the recovery rules give for the members' journals; and where no patch reached the
// headers, the checkpoint slots or the journal, that verdict is the only refusal the open may
// give: a pool the cut left whole must open.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/error.h"
#include "engine/member/pool_member.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pools.h"
#include "fuzz/journal_oracle.h"
#include "fuzz/oracle.h"
#include "tests/support/engine/test_keys.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

// v6 plain, v6 encrypted, v5, v4: made once, copied for every input.
const fuzz::PoolImage& image(uint8_t which) {
  static std::map<uint8_t, fuzz::PoolImage> images;
  auto found = images.find(which);
  if (found == images.end()) {
    const uint32_t version = which < 2 ? 6 : 7 - which;
    found = images.emplace(which, fuzz::make_pool_image(version, which == 1)).first;
  }
  return found->second;
}

// The pool each image opens to unchanged, to tell a patch that reached the namespace (after
// which other content is no fault) from one that did not.
const PoolState& unpatched(uint8_t which) {
  static std::map<uint8_t, std::unique_ptr<PoolState>> states;
  auto found = states.find(which);
  if (found == states.end()) {
    const fuzz::PoolImage& base = image(which);
    found =
        states.emplace(which, fuzz::open_pool_image(base.spec, fuzz::copy_disks(base.disks))).first;
  }
  return *found->second;
}

// The bytes the pool images' files were written with (fuzz::populate), written out here again:
// "a" (under "d/" in v6) holds a pattern of 3 blocks and 100 bytes with its bytes 4096 to 4105
// written again from the pattern's start; "b" holds the pattern from 4000 bytes before its
// second checksum group, cut 5 bytes into that group; "e" is empty.
uint8_t pattern(uint64_t i) {
  return static_cast<uint8_t>(i * 31 + 7);
}
uint8_t written_byte(const std::string& path, uint64_t at) {
  if (path == "b") {
    const uint64_t start = 512 * 4096 - 4000;
    return at < start ? 0 : pattern(at - start);
  }
  return at >= 4096 && at < 4106 ? pattern(at - 4096) : pattern(at);
}

// Bytes of member `m` as the engine sees them: as stored, or behind an encrypted member's cipher
// (`journal`: read as the journal scan reads, each sector stored as zeros reading as zeros).
std::vector<uint8_t> plaintext(const fuzz::PoolImage& base,
                               const std::vector<std::shared_ptr<test::MemoryDisk>>& disks,
                               size_t m, uint64_t offset, uint64_t length, bool journal) {
  if (!base.spec.encrypted) return disks[m]->peek(offset, length);
  PoolMember member(std::make_unique<test::MemoryDevice>(disks[m]), false);
  member.header.encrypted = true;
  member.header.member_index = static_cast<uint8_t>(m);
  member.attach_cipher(test::fixed_test_key());
  // Whole units, as the member reads them.
  const uint64_t start = offset / 4096 * 4096;
  std::vector<uint8_t> bytes((offset + length + 4095) / 4096 * 4096 - start);
  if (journal) {
    member.read_journal(start, bytes.data(), bytes.size());
  } else {
    member.read(start, bytes.data(), bytes.size());
  }
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset - start),
                              bytes.begin() + static_cast<long>(offset - start + length));
}

// The checkpoint recovery must choose, by the slot layout: the slot valid and alike (generation,
// next sequence, half, blob) on every member, the higher generation of two such, slot 0 on a
// tie; nothing when neither slot is common.
struct Choice {
  bool found = false;
  uint64_t generation = 0;
  uint8_t half = 0;
  uint64_t next_sequence = 0;
};
Choice expected_checkpoint(const fuzz::PoolImage& base,
                           const std::vector<std::shared_ptr<test::MemoryDisk>>& disks) {
  const uint32_t version = base.spec.layout->version;
  Choice choice;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    std::vector<uint8_t> first;
    bool common = true;
    for (size_t m = 0; m < disks.size(); ++m) {
      const uint64_t at = oracle::checkpoint_slot_offset(slot);
      std::vector<uint8_t> page = plaintext(base, disks, m, at, 4096, false);
      const uint64_t length = std::min<uint64_t>(oracle::le(page.data() + 32, 8), 0x5FFE000);
      const std::vector<uint8_t> blob = plaintext(base, disks, m, at + 4096, length, false);
      if (!oracle::checkpoint_slot_valid(page, blob, version, slot)) {
        common = false;
        break;
      }
      // What a slot holds: its fields (the hashes follow from them) and its blob.
      std::vector<uint8_t> held(page.begin() + 8, page.begin() + 25);
      held.insert(held.end(), blob.begin(), blob.end());
      if (first.empty()) first = held;
      if (held != first) {
        common = false;
        break;
      }
    }
    const uint64_t generation = common ? oracle::le(first.data(), 8) : 0;
    if (common && (!choice.found || generation > choice.generation)) {
      choice = {true, generation, first[16], oracle::le(first.data() + 8, 8)};
    }
  }
  return choice;
}

// A v4 to v6 journal half: 32 MiB from 8192 + half * 32 MiB, one record per 4096-byte block.
constexpr uint64_t kHalfLength = 0x2000000;
constexpr uint64_t kUnit = 4096;
uint64_t half_start(uint8_t half) {
  return 8192 + half * kHalfLength;
}

// A power cut in the middle of a journal write on some members: at the unit `back` units before
// the end of the image's journal (0: its terminator), what reached the device of a write of
// that block, `sectors` of its 512-byte sectors from the start, or (`from_end`) from the end.
void tear(const std::vector<std::shared_ptr<test::MemoryDisk>>& disks, const PoolState& image,
          uint8_t members, uint8_t back, uint8_t sectors, bool from_end) {
  const uint64_t unit = image.journal_position - uint64_t{back} * kUnit;
  if (unit < half_start(image.journal_half)) return;
  const std::vector<uint8_t> zeros(kUnit, 0);
  for (size_t m = 0; m < disks.size(); ++m) {
    if ((members >> m & 1) == 0) continue;
    if (from_end) {
      disks[m]->poke(unit, zeros.data(), kUnit - sectors * 512u);
    } else {
      disks[m]->poke(unit + sectors * 512u, zeros.data(), kUnit - sectors * 512u);
    }
  }
}

// What recovery must make of the members' journals behind the chosen checkpoint, by the record
// frame: any damage refuses; copies more than one record apart refuse; a record held by several
// members must be alike on all; a record one member holds torn and another whole must have
// reached the torn copy as the whole copy's first bytes; else a member holding fewer records
// leaves the pool read-only and diverged, and with all alike it opens writable after them.
struct Verdict {
  const char* refusal = nullptr;  // the open's message, or none
  size_t held = 0;                // the records every member holds
  bool diverged = false;
};
// How much of each half an input may have written: what the image holds there (found once, the
// rest of the half is zero) and the 64 KiB that patches reach.
uint64_t written_extent(uint8_t which, uint8_t half) {
  static std::map<std::pair<uint8_t, uint8_t>, uint64_t> extents;
  auto found = extents.find({which, half});
  if (found == extents.end()) {
    uint64_t extent = 64 * 1024;
    for (const auto& disk : image(which).disks) {
      const std::vector<uint8_t> bytes = disk->peek(half_start(half), kHalfLength);
      uint64_t end = bytes.size();
      while (end > 0 && bytes[end - 1] == 0) --end;
      extent = std::max(extent, end);
    }
    found = extents.emplace(std::make_pair(which, half), extent).first;
  }
  return found->second;
}

Verdict expected_journal(const std::vector<std::shared_ptr<test::MemoryDisk>>& disks, uint8_t which,
                         const Choice& choice) {
  const fuzz::PoolImage& base = image(which);
  const uint32_t version = base.spec.layout->version;
  std::vector<oracle::ExpectedScan> scans;
  for (size_t m = 0; m < disks.size(); ++m) {
    const std::vector<uint8_t> half = plaintext(base, disks, m, half_start(choice.half),
                                                written_extent(which, choice.half), true);
    scans.push_back(oracle::expected_scan(oracle::JournalArea(half, kHalfLength), version,
                                          choice.next_sequence, true));
  }
  Verdict verdict;
  size_t lo = SIZE_MAX, hi = 0;
  for (const oracle::ExpectedScan& scan : scans) {
    if (scan.damaged) return {"v4 journal contains a damaged record"};
    lo = std::min(lo, scan.records.size());
    hi = std::max(hi, scan.records.size());
  }
  if (hi - lo >= 2) return {"v4 journal copies have different histories"};
  for (const oracle::ExpectedScan& a : scans) {
    for (const oracle::ExpectedScan& b : scans) {
      for (size_t i = 0; i < a.records.size() && i < b.records.size(); ++i) {
        if (a.records[i] != b.records[i]) return {"v4 journal copies disagree"};
      }
      const size_t i = a.records.size();
      if (a.torn_record.empty() || i >= b.records.size()) continue;
      const std::vector<uint8_t>& whole = b.records[i];
      if (a.torn_record.size() > whole.size() ||
          !std::equal(a.torn_record.begin(), a.torn_record.end(), whole.begin())) {
        return {"v4 journal copies disagree"};
      }
    }
  }
  verdict.held = lo;
  verdict.diverged = hi != lo;
  return verdict;
}

// Whether the patches left every byte the open reads before it applies the journal's records as
// the image holds it: both header copies, both checkpoint slots (page and the reach of a
// patch's blob) and the start of both journal halves, where every record of the image lies.
bool metadata_unpatched(const fuzz::PoolImage& base,
                        const std::vector<std::shared_ptr<test::MemoryDisk>>& disks) {
  const std::pair<uint64_t, uint64_t> regions[] = {
      {0, 8192},
      {oracle::checkpoint_slot_offset(0), 64 * 1024},
      {oracle::checkpoint_slot_offset(1), 64 * 1024},
      {half_start(0), 64 * 1024},
      {half_start(1), 64 * 1024},
  };
  for (size_t m = 0; m < disks.size(); ++m) {
    for (const auto& [at, length] : regions) {
      if (disks[m]->peek(at, length) != base.disks[m]->peek(at, length)) return false;
    }
  }
  return true;
}

}  // namespace

// Input: pool selector (bit 7: a torn write, after the patches: members mask, units back from
// the journal's end, sectors that reached the device and from which end), then patches
// (patch_pool_image).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint8_t selector = in.u8();
  const uint8_t which = selector % 4;
  const bool torn = (selector & 0x80) != 0;
  const fuzz::PoolImage& base = image(which);
  const auto disks = fuzz::copy_disks(base.disks);
  const uint8_t members = torn ? in.u8() : 0;
  const uint8_t back = torn ? in.u8() % 4 : 0;
  const uint8_t cut = torn ? in.u8() : 0;
  fuzz::patch_pool_image(in, base.spec, disks);
  const bool unpatched_metadata = metadata_unpatched(base, disks);
  if (torn) tear(disks, unpatched(which), members, back, cut % 8, (cut & 8) != 0);

  // An encrypted pool's slots are read through its cipher only where the headers are the
  // image's own: a patched header can name another member index, and with it other tweaks.
  const bool slots_known = !base.spec.encrypted || unpatched_metadata;
  const Choice checkpoint = slots_known ? expected_checkpoint(base, disks) : Choice{};
  const Verdict journal =
      torn && checkpoint.found ? expected_journal(disks, which, checkpoint) : Verdict{};
  std::unique_ptr<PoolState> opened;
  try {
    opened = fuzz::open_pool_image(base.spec, disks);
  } catch (const Error& error) {
    // With patched metadata the open may fail before the journal (a header, the checkpoint's
    // payload) or after it (a record's payload); a journal refusal must be the expected one.
    // Without, the journal verdict is the only refusal.
    const std::string message = error.what();
    if (unpatched_metadata) {
      FUZZ_CHECK(journal.refusal != nullptr && message == journal.refusal);
    } else if (torn && checkpoint.found && message.starts_with("v4 journal ")) {
      FUZZ_CHECK(journal.refusal != nullptr && message == journal.refusal);
    }
    return 0;
  }
  PoolState& state = *opened;
  if (slots_known) {
    FUZZ_CHECK(checkpoint.found && state.checkpoint_generation == checkpoint.generation);
    FUZZ_CHECK(state.journal_half == checkpoint.half);
  }
  if (torn && checkpoint.found) {
    FUZZ_CHECK(journal.refusal == nullptr);
    FUZZ_CHECK(state.next_sequence == checkpoint.next_sequence + journal.held);
    FUZZ_CHECK(state.journal_diverged == journal.diverged && state.writable == !journal.diverged);
    // The next record goes over zeros on every member.
    const uint64_t next = half_start(checkpoint.half) + journal.held * kUnit;
    if (state.writable && next + kUnit <= half_start(checkpoint.half) + kHalfLength) {
      for (size_t m = 0; m < disks.size(); ++m) {
        const std::vector<uint8_t> block = plaintext(base, disks, m, next, kUnit, true);
        FUZZ_CHECK(oracle::all_zero(block.data(), block.size()));
      }
    }
  }
  Pool pool(std::move(opened));

  // Every file's first and last 64 KiB (the holes between cost a fuzz run its time, not its
  // coverage): damaged data is reported, never handed out.
  const bool checksummed = base.spec.layout->version >= 5;
  const bool as_written = fuzz::same_metadata(state, unpatched(which));
  for (const DirectoryEntry& entry : pool.list_entries()) {
    if (entry.metadata.kind != kKindFile) continue;
    std::vector<uint8_t> buffer(64 * 1024);
    const uint64_t size = entry.metadata.size;
    const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
    for (uint64_t at : {uint64_t{0}, size > buffer.size() ? size - buffer.size() : 0}) {
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      size_t count = 0;
      try {
        count = pool.read_file(entry.path, at, buffer);
      } catch (const Error&) {
        continue;
      }
      FUZZ_CHECK(count == std::min<uint64_t>(buffer.size(), size - at));
      if (!checksummed || !as_written) continue;
      for (size_t i = 0; i < count; ++i) FUZZ_CHECK(buffer[i] == written_byte(name, at + i));
    }
  }

  if (!state.writable || state.journal_diverged) return 0;
  try {
    state.take_checkpoint();
  } catch (const Error& error) {
    FUZZ_CHECK(error.code == ErrorCode::full);
    return 0;
  }
  std::unique_ptr<PoolState> reopened = fuzz::open_pool_image(base.spec, disks);
  FUZZ_CHECK(fuzz::same_metadata(*reopened, state));
  return 0;
}
