#ifndef KORVEN_ENGINE_STATE_POOL_H_
#define KORVEN_ENGINE_STATE_POOL_H_

// One open pool in memory. PoolState (pool_state.h) is everything the engine knows of it
// (members, namespace, extents, free space, checksum roots, journal position), guarded by one
// mutex; Pool, declared here, is the public handle that owns it. Here too: the records it
// holds, the lookups by path and file ID, and the rules a stored name and its attributes keep.
// The operations on the state live in the folders of their concern, above this one.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/byte_span.h"
#include "engine/state/pool_records.h"
#include "engine/state/pool_state.h"
#include "engine/state/scrub_damage.h"

namespace korven {

// The public handle of an open pool. Move-only; destroying it destroys the state and so
// closes every member's image or volume. Nothing is written at close.
//
// Every method locks the state's mutex for its whole run (released on the exceptional path
// too), so operations from several threads run one after another. The mutex is not recursive:
// no method calls another method of the same handle. Results are copies that stay valid after
// the pool changes or closes.
class Pool {
 public:
  // Requires: `state` is not null.
  explicit Pool(std::unique_ptr<PoolState> state);
  Pool(Pool&&) noexcept = default;
  Pool& operator=(Pool&&) noexcept = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Does nothing for a handle whose state was moved away.
  ~Pool();

  // Returns once no operation runs on the pool any more.
  void barrier() const;

  // Opening pools on member images (open_pool.cc). The order of the paths is free: every
  // member goes to the slot its header names. v1 to v4 and the plain v5 and v6 opens are
  // read-write; a read-only open never writes a member. The encrypted v6 opens unlock the pool
  // with `password` and refuse a plain pool. A failed open closes every image it opened.
  // Throws Error invalid_argument for a list of the wrong length ("v3 requires 2 to 16
  // members" and so on) and "pool members must be different images"; Error corrupt for a
  // pending repair sidecar (v4 to v6), members that do not belong together or disagree on the
  // manifest or encryption, a capacity beyond 64 bits and v1/v2 members of one identity;
  // Error access_denied for a missing, needless or wrong password; and unchanged the errors of
  // the image opens, the header reads, the key derivation, the journal replay and recovery.
  static Pool open_v1(const std::u16string& path_a, const std::u16string& path_b);
  static Pool open_v2(const std::u16string& path_a, const std::u16string& path_b);
  static Pool open_v3(const std::vector<std::u16string>& paths);
  static Pool open_v4(const std::vector<std::u16string>& paths);
  static Pool open_v5(const std::vector<std::u16string>& paths);
  static Pool open_v5_read_only(const std::vector<std::u16string>& paths);
  static Pool open_v6(const std::vector<std::u16string>& paths);
  static Pool open_v6_read_only(const std::vector<std::u16string>& paths);
  static Pool open_v6_encrypted(const std::vector<std::u16string>& paths, ByteSpan password);
  static Pool open_v6_encrypted_read_only(const std::vector<std::u16string>& paths,
                                          ByteSpan password);

  // Pool-level reports (scrub.cc, capacity.cc). None of them changes or writes anything.

  // Returns whether the members' journal copies ended in a commit that reached only some of
  // them when the pool was opened.
  bool has_incomplete_final_commit() const;

  // v5 and v6: reads every stored data block of every file against its checksum and returns
  // the number of bad blocks, calling `on_damage` (when not empty) for each, in path order and
  // then by logical offset. The checksums come from the members as they are now: pages kept by
  // earlier reads are not trusted.
  // Throws Error invalid_argument "scrub requires a v5 or v6 pool" before v5; Error corrupt
  // "members have an incomplete final journal commit" for a diverged pool; member read errors
  // and whatever `on_damage` throws, unchanged (no partial count).
  uint64_t scrub(const ScrubCallback& on_damage = {}) const;

  // Returns the summed size of the members' data areas (v5 and v6: without the checksum area).
  uint64_t capacity_bytes() const;

  // Returns the data bytes no file uses: the room behind every data tail plus, from v4 on, the
  // free ranges. Space freed inside the last v6 checkpoint's runs counts only after the next
  // checkpoint.
  uint64_t free_bytes() const;

  // Lookups and listings. Each requires a handle that still owns its state.

  // Returns every entry with its full path, in byte-wise path order; the v6 root is not listed.
  std::vector<DirectoryEntry> list_entries() const;

  // v6: returns the children of the directory `path` ("" for the root) by name, in byte-wise
  // order of their names.
  // Throws Error invalid_argument "directories require v6" before v6, "path is not a
  // directory" for a file; Error not_found "file not found: " + path for a missing one.
  std::vector<DirectoryEntry> list_directory(std::string_view path) const;

  // v6: returns the root directory's record.
  // Throws Error invalid_argument "root metadata requires v6" before v6.
  DirectoryEntry root_metadata() const;

  // Returns the entry at `path` with its full path; the root cannot be stated this way.
  // Throws Error not_found "file not found: " + path.
  DirectoryEntry stat(std::string_view path) const;

  // v6: returns the path of `file_id` ("" for the root, ID 1).
  // Throws Error invalid_argument "file IDs require v6" before v6, Error not_found
  // "file ID not found" for an ID no entry has.
  std::string path_for_file_id(uint64_t file_id) const;

  // v6: returns whether the directory `path` ("" for the root) has no entries.
  // Throws as list_directory.
  bool directory_is_empty(std::string_view path) const;

  // File data and namespace changes. Each change checks its arguments against the current
  // state in a fixed order, builds one journal record and commits it; a refused change leaves
  // the pool as it was. A pool whose commit or write failed refuses every later change with
  // Error read_only until it is closed.

  // Reads up to buffer.size() bytes of the file at `path` from `offset` into `buffer` and
  // returns the count: min(size - offset, buffer size), 0 at or past the end. Bytes no write
  // covered read as zeros.
  // Throws Error not_found "file not found: " + path, invalid_argument "cannot read a
  // directory"; v4 to v6 wrap a corrupt error as "file " + path + ": " + its message.
  uint64_t read_file(std::string_view path, uint64_t offset, std::span<uint8_t> buffer) const;

  // Writes `data` at `offset` into the file at `path` and returns the count written: all of
  // it, or, in v4 to v6, the part committed before a later chunk found no space or room.
  // Throws Error invalid_argument "write is too large", "cannot write a directory", "write
  // offset is too large"; not_found; access_denied "file is read-only"; out_of_space; full;
  // read_only; member and checksum errors. A failed member write or flush leaves the pool
  // read-only.
  uint64_t write_file(std::string_view path, uint64_t offset, std::span<const uint8_t> data);

  // Creates an empty file; `attributes` (v6 only, 0 for the default) are normalised.
  void create_file(std::string_view path, uint32_t attributes = 0);
  // v6: creates an empty directory.
  void create_directory(std::string_view path, uint32_t attributes = 0);
  // Sets the size of a file, cutting or extending it (an extension reads as zeros).
  void truncate_file(std::string_view path, uint64_t size);
  // v6: empties a file in one record and gives it new attributes (the given ones, or those
  // OR the current ones when `replace_attributes` is false).
  void overwrite_file(std::string_view path, uint32_t attributes, bool replace_attributes);
  // Removes a file or an empty v6 directory.
  void remove(std::string_view path);
  // Moves `source` (a v6 directory with its subtree) to `destination`; with `replace` (v6) a
  // regular file replaces an existing regular file. Renaming a path onto itself does nothing.
  void rename(std::string_view source, std::string_view destination, bool replace);
  // v6: sets the attributes (0xFFFFFFFF keeps them) and the times (0 keeps one) of the entry
  // with `file_id` (1 is the root).
  void set_metadata(uint64_t file_id, uint32_t attributes, uint64_t creation_time,
                    uint64_t last_access_time, uint64_t last_write_time, uint64_t change_time);

 private:
  std::unique_ptr<PoolState> state;
};

}  // namespace korven

#endif  // KORVEN_ENGINE_STATE_POOL_H_
