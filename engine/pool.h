#ifndef KORVEN_ENGINE_POOL_H_
#define KORVEN_ENGINE_POOL_H_

#include <cstdint>
#include <memory>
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

 private:
  std::unique_ptr<PoolState> state;
};

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_H_
