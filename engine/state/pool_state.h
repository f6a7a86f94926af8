#ifndef KORVEN_ENGINE_STATE_POOL_STATE_H_
#define KORVEN_ENGINE_STATE_POOL_STATE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/byte_span.h"
#include "engine/layout/format_layout.h"
#include "engine/member/checksum_page_cache.h"
#include "engine/state/pool_records.h"

namespace korven {

class PoolMember;
struct ChecksumPageUpdate;

// The namespace: every entry by path, ordered byte-wise with unsigned bytes, so a path sorts
// before every longer path that starts with it ("a" < "a/b" < "ab"). The root is not in it.
using FileMap = std::map<std::string, FileEntry, std::less<>>;

// Everything the engine knows about one open pool. Owned by its Pool handle.
//
// Its operations are defined across the engine's folders, each beside the code it belongs to;
// every group below opens with a line "Defined in" naming the file of each of its operations,
// all under engine/. The constructor and destructor are in state/pool_state.cc.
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
  // Per member: the live root of every v6 checksum group that has one, by group: which of the
  // group's two checksum pages (A or B) holds its current checksums, and that page's CRC.
  std::vector<std::map<uint64_t, ChecksumRoot>> checksum_roots;
  // v6, per member: runs used by the last checkpoint's extents, sorted, merged when they touch;
  // space inside them goes back to free space only at the next checkpoint.
  std::vector<std::vector<ByteRange>> pinned_ranges;
  // v6, per member: checksum_roots as of the last checkpoint, the roots recovery would start
  // from; a write must not overwrite the pages they select.
  std::vector<std::map<uint64_t, ChecksumRoot>> checkpoint_roots;
  uint64_t journal_position = 0;  // member offset of the next journal record
  uint64_t next_sequence = 1;
  uint64_t checkpoint_generation = 0;  // v4 to v6
  uint8_t journal_half = 0;            // v4 to v6: active journal half, 0 or 1
  // The checksum pages verified reads used last, and where the last read of file data ended
  // (see the class).
  mutable ChecksumPageCache checksum_page_cache;
  // Changes are allowed. Once cleared it is never set again while the pool is open.
  bool writable;
  // The members' journal copies differed beyond their common records at open.
  bool journal_diverged = false;
  std::mutex mutex;

  // Opening. Defined in: pool/open_pool.cc (the construct_ builders), pool/pool_assemble.cc
  // (assemble). Each builder runs on a state at its defaults for its version, opens the images
  // of `paths` (in any order) and ends with assemble; a failure leaves the state to be
  // destroyed, which closes the members opened so far.

  // v3 from image files (raw partitions have their own builders, construct_v2_raw and
  // construct_v3_raw in windows/raw_pool.cc): 2 to 16 images, read-write. Throws Error
  // invalid_argument "v3 requires 2 to 16 members".
  void construct_v3_images(const std::vector<std::u16string>& paths);
  // v4: 2 to 16 images, read-write. Throws Error invalid_argument "v4 requires 2 to 16 members",
  // Error corrupt "v4 repair is incomplete; run korven-check offline before mounting".
  void construct_v4(const std::vector<std::u16string>& paths);
  // v5: 2 to 16 images. Throws Error invalid_argument "v5 requires 2 to 16 members", Error
  // corrupt "member has a pending repair sidecar".
  void construct_v5(const std::vector<std::u16string>& paths, bool read_only);
  // v6: 1 to 16 images; `password_given` is set by the encrypted opens, whatever the length.
  // Throws Error invalid_argument "v6 requires 1 to 16 members", and as v5.
  void construct_v6(const std::vector<std::u16string>& paths, bool read_only, ByteSpan password,
                    bool password_given);

  // Reads every member's header, checks that the members form one pool, puts each into the
  // slot its header names, unlocks an encrypted v6 pool, checks the capacity and then replays
  // the journal (v1 to v3) or recovers the pool (v4 to v6).
  // Requires: the state is at its defaults; `members` are open but their headers unread.
  // Throws Error invalid_argument "invalid member count"; Error corrupt "members do not match
  // pool manifest", "member differs from pool manifest", "pool encryption parameters disagree",
  // "v3 pool capacity exceeds addressable range", "members have duplicate identity"; Error
  // access_denied "encrypted pool requires a password", "this pool is not encrypted; refusing
  // password unlock"; and the header, MAC, key, replay and recovery errors unchanged. The key
  // derived from `password` is wiped on every path.
  void assemble(std::vector<std::unique_ptr<PoolMember>> members, ByteSpan password,
                bool password_given);

  // Lookups. Defined in: state/namespace_lookup.cc. Requires: the caller holds `mutex`.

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

  // Calls `visit` with the key and entry of every direct child of the directory `path` ("" for
  // the root), in path order, until it returns false. Deeper entries are passed over a whole
  // child's subtree at a time, so the cost follows the number of children, not of entries.
  void for_each_child(std::string_view path,
                      const std::function<bool(const std::string&, const FileEntry&)>& visit) const;

  // Returns the root for ID 1, else the entry that `file_ids` names.
  // Throws Error not_found "file ID not found" for an unknown ID.
  DirectoryEntry& find_entry_by_id(uint64_t file_id);
  const DirectoryEntry& find_entry_by_id(uint64_t file_id) const;

  // The data and change path. Defined in: files/journal_commit.cc (commit_journal_record,
  // commit_framed_journal_record), journal/journal_apply.cc (apply_journal_record,
  // touch_parent_directory; the operations themselves in journal_apply.h), space/extent_map.cc
  // (release_range, replace_file_range, merge_extent_neighbours), space/checksum_pages.cc
  // (checksum_group_has_data), space/verified_read.cc (read_verified_v6, read_verified_v5),
  // files/file_read.cc (read_file_range). Requires: the caller holds `mutex` (or owns a state
  // that is still being opened).

  // Frames `payload`, writes it with a terminator behind it to every member in slot order (a
  // durable flush per member), then applies it and advances the journal position and sequence.
  // v4 to v6 take a checkpoint first when the active half has no room for the record and a
  // terminator block.
  // Throws Error read_only "pool is read-only after journal divergence or a failed write" when
  // not writable (nothing written); the framing errors with `writable` unchanged; every later
  // failure (journal full, checkpoint, member I/O, a refused apply) clears `writable`.
  void commit_journal_record(const std::vector<uint8_t>& payload);

  // commit_journal_record for a caller that framed `payload` already, as `record`, to test it
  // before moving any data; it is not framed again. A record framed under another sequence
  // than next_sequence is framed anew. Throws as commit_journal_record.
  void commit_framed_journal_record(const std::vector<uint8_t>& payload,
                                    std::vector<uint8_t> record);

  // Decodes `payload`, checks it against the state and applies it. Never trusts the payload: a
  // record that would break the state is Error corrupt. A record refused by the checks before
  // its first change changes nothing; one that fails while being applied keeps what it changed
  // so far (a v4 to v6 write whose later extent is refused leaves the earlier extents' space
  // taken), which is why commit_journal_record then clears `writable` and an open fails.
  // Errors of the lookups and path rules used keep their own codes.
  void apply_journal_record(const std::vector<uint8_t>& payload);

  // Sets last_write_time and change_time of the parent of `path` (the root for a path without
  // "/") to `time`. Throws as find_entry for a missing parent.
  void touch_parent_directory(std::string_view path, uint64_t time);

  // Returns [start, start + length) of `member` to its free space; in v6 the parts inside the
  // last checkpoint's pinned runs stay unusable until the next checkpoint.
  // Throws Error corrupt "overlapping free ranges" for space that is free already.
  void release_range(uint8_t member, uint64_t start, uint64_t length);

  // Replaces the logical range [start, end) of `entry` (v4 to v6) by `extents` (in logical
  // order), frees the runs replaced and merges the new extents with their neighbours.
  // Throws Error corrupt "overlapping v4 write extent", or the errors of release_range; the
  // map and the free space may then be partly changed.
  void replace_file_range(FileEntry& entry, uint64_t start, uint64_t end,
                          const std::vector<Extent>& extents);

  // Merges the extent at `position` with a neighbour on each side that continues it logically
  // and physically on the same member, while the length fits 32 bits.
  void merge_extent_neighbours(FileEntry& entry, std::map<uint64_t, Extent>::iterator position);

  // v6: returns whether an extent of any entry has a run on `member` inside checksum `group`.
  bool checksum_group_has_data(uint8_t member, uint64_t group) const;

  // Reads destination.size() bytes at `physical` of `member` and verifies every block against
  // its v6 (or v5) checksum. Without `bad_blocks` the first failure throws Error corrupt; with
  // it, the index (in blocks from the start of the read) of every bad block is appended in
  // ascending order instead. Without `bad_blocks` the v5 table page comes from
  // checksum_page_cache when it holds it, and a page read is kept there; with a list, v5 table
  // entries come from the member. v6 checksum pages go through the cache, which one member read
  // fills with the pages of the groups the read reaches (or, when the read continues the last
  // one, of the groups ahead), each still tested against its root. A kept page only shows the
  // member as it was when the page was read, so a caller that must find damage done since then
  // (scrub) drops the cache first: its reads then take only pages they fetched themselves.
  // Throws Error invalid_argument "invalid v6 checksum read length" (or v5) unless the length
  // is a non-zero multiple of 4096; member read failures unchanged.
  void read_verified_v6(uint8_t member, uint64_t physical, std::span<uint8_t> destination,
                        std::vector<uint64_t>* bad_blocks) const;
  void read_verified_v5(uint8_t member, uint64_t physical, std::span<uint8_t> destination,
                        std::vector<uint64_t>* bad_blocks) const;

  // v4 to v6: fills all of `destination` with the bytes of `entry` from `offset`: data where
  // extents cover it, zeros elsewhere and past the end; v5 and v6 verify what they read.
  // Throws the verified reads' errors and member read failures.
  void read_file_range(const FileEntry& entry, uint64_t offset,
                       std::span<uint8_t> destination) const;

  // Checkpoints and recovery of v4 to v6 pools. Defined in: checkpoint/checkpoint_payload_load.cc
  // (load_checkpoint_payload; the payload's writer is checkpoint/checkpoint_payload.h),
  // checkpoint/checkpoint_take.cc (take_checkpoint, checkpoint_if_journal_half_full,
  // take_write_path_checkpoint), checkpoint/checkpoint_pins.cc (rebuild_checkpoint_pins,
  // ensure_pages_not_in_checkpoint), space/free_space.cc (rebuild_free_space),
  // checkpoint/recovery.cc (recover_from_members). Requires: the caller holds `mutex`, or owns a
  // state still being opened.

  // Replaces data_tails, the v6 root's attributes and times, next_file_id, files, file_ids and
  // (v6) checksum_roots with the content of a checkpoint payload, testing every field against
  // the members' geometry, then rebuilds the free space. A refused payload leaves the state
  // partly replaced: only an open that then fails calls it.
  // With `extent_runs_out`, also returns the extent runs (as extent_runs in extent_map.h gives
  // them) that the rebuild used, so the caller's pins need no second walk.
  // Throws Error corrupt for a payload that is short, long, foreign or inconsistent, and the
  // path rules' and lookups' errors with their own codes.
  void load_checkpoint_payload(const std::vector<uint8_t>& payload,
                               std::vector<std::vector<ByteRange>>* extent_runs_out = nullptr);

  // Writes the whole metadata as the next checkpoint into the next slot of every member,
  // switches the journal to the start of the other half and, for v6, rebuilds the pins and the
  // free space. The state changes only once every member holds the new checkpoint.
  // Throws the payload's full and invalid_path errors before anything is written; member I/O
  // errors leave the state fields as they were.
  void take_checkpoint();

  // Takes a checkpoint when the active half has no room for one more record and its
  // terminator, as take_write_path_checkpoint does.
  void checkpoint_if_journal_half_full();

  // take_checkpoint on the write path: a failure clears `writable` unless its code is full (a
  // full metadata area leaves the pool usable); it is rethrown.
  void take_write_path_checkpoint();

  // What the last checkpoint pins.
  // v6: pinned_ranges from the extents of `files`, and checkpoint_roots from checksum_roots.
  void rebuild_checkpoint_pins();
  // The same from `runs`, the extent runs of `files` as extent_runs (extent_map.h) returns them.
  void rebuild_checkpoint_pins(const std::vector<std::vector<ByteRange>>& runs);
  // v6: makes sure no page of `updates` is a page the last checkpoint selects, taking a
  // checkpoint when one is. Throws the checkpoint's error (full keeps `writable`, anything else
  // clears it) or Error corrupt "v6 checksum page is still selected by the checkpoint".
  void ensure_pages_not_in_checkpoint(const std::vector<ChecksumPageUpdate>& updates);

  // free_space from scratch: the gaps between the runs of the extents below each data tail.
  // Throws Error corrupt "v4 checkpoint has overlapping data blocks" for runs that
  // overlap or pass their member's data tail.
  void rebuild_free_space();
  void rebuild_free_space(const std::vector<std::vector<ByteRange>>& runs);

  // Rebuilds a v4 to v6 state at open from its members alone: the newest checkpoint every
  // member holds identically, then the journal records every member shares. A last record
  // only some members hold leaves the pool read-only and diverged. Writes only while the pool
  // stays writable (the stale slot page). Throws Error corrupt when no checkpoint is common or
  // the journal copies are damaged or disagree; payload, replay and member errors propagate.
  void recover_from_members();
};

}  // namespace korven

#endif  // KORVEN_ENGINE_STATE_POOL_STATE_H_
