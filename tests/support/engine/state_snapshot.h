#ifndef KORVEN_TESTS_SUPPORT_ENGINE_STATE_SNAPSHOT_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_STATE_SNAPSHOT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/state/pool_state.h"

namespace korven::test {

// A copy of everything a journal record can change in a pool state, so a test can show that a
// refused record or operation left the state exactly as it was.
struct StateSnapshot {
  explicit StateSnapshot(const PoolState& s)
      : files(s.files.begin(), s.files.end()),
        file_ids(s.file_ids),
        root(s.root),
        next_file_id(s.next_file_id),
        data_tails(s.data_tails),
        free_space(s.free_space),
        checksum_roots(s.checksum_roots),
        journal_position(s.journal_position),
        next_sequence(s.next_sequence),
        writable(s.writable) {}

  std::map<std::string, FileEntry> files;
  std::map<uint64_t, std::string> file_ids;
  DirectoryEntry root;
  uint64_t next_file_id;
  std::vector<uint64_t> data_tails;
  std::vector<FreeSpaceMap> free_space;
  std::vector<std::map<uint64_t, ChecksumRoot>> checksum_roots;
  uint64_t journal_position;
  uint64_t next_sequence;
  bool writable;

  bool operator==(const StateSnapshot&) const = default;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_STATE_SNAPSHOT_H_
