#ifndef KORVEN_TESTS_DRIVERS_CRASH_SCRIPT_H_
#define KORVEN_TESTS_DRIVERS_CRASH_SCRIPT_H_

// The fixed script of pool changes that the crash driver runs and the crash-consistency test
// models: both sides include this header, so the model and the driver cannot drift apart.

#include <cstdint>
#include <string>
#include <vector>

namespace korven::crash {

enum class OpKind {
  make_directory,
  create,
  write,     // `length` bytes of pattern(`seed`) at `offset`
  truncate,  // to `offset`
  rename,    // `path` to `target`, without replace
  remove,
  touch,  // set the last write time of `path` to `offset` (a filler record)
};

struct Op {
  OpKind kind;
  std::string path;
  std::string target;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint8_t seed = 0;
};

// Byte `i` of the data written with `seed`: it changes from block to block, so a block read
// from the wrong place is caught.
inline uint8_t pattern_byte(uint8_t seed, uint64_t i) {
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + static_cast<uint32_t>(i >> 12) * 40503u;
  return static_cast<uint8_t>((x >> 11) ^ (i & 0xFF) ^ seed);
}

inline std::vector<uint8_t> pattern(uint8_t seed, uint64_t length) {
  std::vector<uint8_t> data(length);
  for (uint64_t i = 0; i < length; ++i) data[i] = pattern_byte(seed, i);
  return data;
}

// The file whose last write time the filler records set; its value tells how far they got.
inline const char* const kTicker = "ticker";

// Filler records after the first part: more than one journal half holds (8191 records), so
// the journal fills and a checkpoint is taken before the last part runs.
inline constexpr uint64_t kFillerRecords = 8200;

// Returns the script: first the varied changes (files, a directory, multi-chunk writes that
// touch several checksum groups, an overwrite, truncates, renames, removes), then the filler,
// then changes that land in the journal half after the checkpoint. With `with_filler` false
// the filler is left out (a short script that still checkpoints when the test asks the engine
// to checkpoint after every write).
inline std::vector<Op> script(bool with_filler) {
  constexpr uint64_t MiB = 1 << 20;
  std::vector<Op> ops = {
      {OpKind::make_directory, "docs", "", 0, 0, 0},
      {OpKind::create, "docs/big.bin", "", 0, 0, 0},
      {OpKind::write, "docs/big.bin", "", 0, 6 * MiB + 1000, 1},  // two chunks
      {OpKind::create, "notes.txt", "", 0, 0, 0},
      {OpKind::write, "notes.txt", "", 0, 5000, 2},
      {OpKind::write, "docs/big.bin", "", MiB + 123, 300000, 3},  // overwrite inside
      {OpKind::truncate, "docs/big.bin", "", 5 * MiB + 77, 0, 0},
      {OpKind::rename, "notes.txt", "docs/notes.txt", 0, 0, 0},
      {OpKind::create, "tmp.bin", "", 0, 0, 0},
      {OpKind::write, "tmp.bin", "", 0, 8192, 4},
      {OpKind::remove, "tmp.bin", "", 0, 0, 0},
      {OpKind::truncate, "docs/notes.txt", "", 10000, 0, 0},  // extends with zeros
      {OpKind::create, kTicker, "", 0, 0, 0},
  };
  if (with_filler) {
    for (uint64_t i = 1; i <= kFillerRecords; ++i) ops.push_back({OpKind::touch, kTicker, "", i});
  }
  const std::vector<Op> tail = {
      {OpKind::write, "docs/notes.txt", "", 100, 4 * MiB + 5, 5},  // two chunks
      {OpKind::rename, "docs/big.bin", "big2.bin", 0, 0, 0},
      {OpKind::write, "big2.bin", "", 3 * MiB, 4096, 6},
      {OpKind::remove, "docs/notes.txt", "", 0, 0, 0},
      {OpKind::make_directory, "docs/sub", "", 0, 0, 0},
  };
  ops.insert(ops.end(), tail.begin(), tail.end());
  return ops;
}

}  // namespace korven::crash

#endif  // KORVEN_TESTS_DRIVERS_CRASH_SCRIPT_H_
