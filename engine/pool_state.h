#ifndef KORVEN_ENGINE_POOL_STATE_H_
#define KORVEN_ENGINE_POOL_STATE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format_layout.h"
#include "engine/pool_records.h"

namespace korven {

class PoolMember;

// The namespace: every entry by path, ordered byte-wise with unsigned bytes, so a path sorts
// before every longer path that starts with it ("a" < "a/b" < "ab"). The root is not in it.
using FileMap = std::map<std::string, FileEntry, std::less<>>;

// Everything the engine knows about one open pool. Owned by its Pool handle.
//
// Locking: every Pool method holds `mutex` for its whole run. The operations of PoolState
// assume the caller holds it and never take it themselves; the mutex is not recursive.
struct PoolState {
  // A state at its defaults for the version of `layout`. `read_only` is for the read-only
  // opens of v5 and v6 and clears `writable`.
  explicit PoolState(const FormatLayout& layout, bool read_only = false);
  // Destroys the fields in reverse declaration order, the members last and from the highest
  // slot down to slot 0, each closing its device.
  ~PoolState();
  PoolState(const PoolState&) = delete;
  PoolState& operator=(const PoolState&) = delete;

  // One slot per member index; slot i holds the member whose header says member_index i.
  // A slot is empty only while a pool is being assembled.
  std::vector<std::unique_ptr<PoolMember>> members;
  FileMap files;
  // v6: the path of every entry of `files` by file ID; the root (ID 1) is not in it.
  std::map<uint64_t, std::string> file_ids;
  // The v6 root directory (kept for every version, used by v6 only).
  DirectoryEntry root;
  uint64_t next_file_id = kFirstEntryFileId;
  const FormatLayout layout;
  // Per member: the first byte of the data area never used so far.
  std::vector<uint64_t> data_tails;
  // v4 to v6, per member: free ranges below the data tail. Empty for v1 to v3.
  std::vector<FreeSpaceMap> free_space;
  // Per member: the live root of every v6 checksum group that has one, by group.
  std::vector<std::map<uint64_t, ChecksumRoot>> checksum_roots;
  // v6, per member: runs used by the last checkpoint's extents, sorted, merged when they touch;
  // space inside them goes back to free space only at the next checkpoint.
  std::vector<std::vector<ByteRange>> pinned_ranges;
  // v6, per member: checksum_roots as of the last checkpoint.
  std::vector<std::map<uint64_t, ChecksumRoot>> checkpoint_roots;
  uint64_t journal_position = 0;  // member offset of the next journal record
  uint64_t next_sequence = 1;
  uint64_t checkpoint_generation = 0;  // v4 to v6
  uint8_t journal_half = 0;            // v4 to v6: active journal half, 0 or 1
  // Changes are allowed. Once cleared it is never set again while the pool is open.
  bool writable;
  // The members' journal copies differed beyond their common records at open.
  bool journal_diverged = false;
  std::mutex mutex;

  // Lookups. Requires: the caller holds `mutex`.

  // Returns the entry with exactly `path` (no normalisation; the root is never found).
  // Throws Error not_found "file not found: " + path.
  FileEntry& find_entry(std::string_view path);
  const FileEntry& find_entry(std::string_view path) const;

  // Checks that the parent of `path` is the root or an existing directory.
  // Throws as find_entry for a missing parent, Error invalid_argument "parent is not a
  // directory" for a parent that is a file.
  void require_parent_directory(std::string_view path) const;

  // Returns whether no entry lies under the directory `path` ("" for the root).
  bool directory_is_empty(std::string_view path) const;

  // Returns the root for ID 1, else the entry that `file_ids` names.
  // Throws Error not_found "file ID not found" for an unknown ID.
  DirectoryEntry& find_entry_by_id(uint64_t file_id);
  const DirectoryEntry& find_entry_by_id(uint64_t file_id) const;

  // Checkpoints and recovery of v4 to v6 pools (checkpoint_payload.h, checkpoint_take.cc,
  // recovery.cc). Requires: the caller holds `mutex`, or owns a state still being opened.

  // Replaces data_tails, the v6 root's attributes and times, next_file_id, files, file_ids and
  // (v6) checksum_roots with the content of a checkpoint payload, testing every field against
  // the members' geometry, then rebuilds the free space. A refused payload leaves the state
  // partly replaced: only an open that then fails calls it.
  // Throws Error corrupt for a payload that is short, long, foreign or inconsistent, and the
  // path rules' and lookups' errors with their own codes.
  void load_checkpoint_payload(const std::vector<uint8_t>& payload);

  // Writes the whole metadata as the next checkpoint into the next slot of every member,
  // switches the journal to the start of the other half and, for v6, rebuilds the pins and the
  // free space. The state changes only once every member holds the new checkpoint.
  // Throws the payload's full and invalid_path errors before anything is written; member I/O
  // errors leave the state fields as they were.
  void take_checkpoint();

  // Takes a checkpoint when the active half has no room for one more record and its
  // terminator. A failure clears `writable` unless its code is full; it is rethrown.
  void checkpoint_if_journal_half_full();

  // v6: pinned_ranges from the extents of `files`, and checkpoint_roots from checksum_roots.
  void rebuild_checkpoint_pins();

  // free_space from scratch: the gaps between the runs of the extents below each data tail.
  // Throws Error corrupt "v4 checkpoint has overlapping data blocks" for runs that overlap or
  // pass their member's data tail.
  void rebuild_free_space();

  // Rebuilds a v4 to v6 state at open from its members alone: the newest checkpoint every
  // member holds identically, then the journal records every member shares. A last record
  // only some members hold leaves the pool read-only and diverged. Writes only while the pool
  // stays writable (the stale slot page). Throws Error corrupt when no checkpoint is common or
  // the journal copies are damaged or disagree; payload, replay and member errors propagate.
  void recover_from_members();
};

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_STATE_H_
