#ifndef KORVEN_ENGINE_POOL_H_
#define KORVEN_ENGINE_POOL_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pool_records.h"
#include "engine/pool_state.h"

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

#endif  // KORVEN_ENGINE_POOL_H_
