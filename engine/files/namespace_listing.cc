// The read-only file-level interface of a pool: listings and metadata. Version checks come
// before any lookup, and nothing here changes the state.
#include <mutex>
#include <string>

#include "engine/error.h"
#include "engine/state/path_rules.h"
#include "engine/state/pool.h"

namespace korven {
namespace {

// Throws invalid_argument with the caller's message. Every caller runs it under the lock before
// any lookup, so a pre-v6 pool fails on its version, never on a path.
void require_v6(const PoolState& state, const char* message) {
  if (state.layout.version != 6) throw Error(message, ErrorCode::invalid_argument);
}

// The root needs no lookup; any other path must name a directory.
void require_directory(const PoolState& state, std::string_view path) {
  if (path.empty()) return;
  // Any kind other than kKindDirectory, a regular file included, is refused with invalid_argument.
  if (state.find_entry(path).metadata.kind != kKindDirectory) {
    throw Error("path is not a directory", ErrorCode::invalid_argument);
  }
}

}  // namespace

// Has no version check, so it works on every version. It returns each entry under its full path,
// in the iteration order of `files`. The reserve makes one allocation for the whole result.
std::vector<DirectoryEntry> Pool::list_entries() const {
  std::scoped_lock lock(state->mutex);
  std::vector<DirectoryEntry> entries;
  entries.reserve(state->files.size());
  for (const auto& [path, entry] : state->files) entries.push_back({path, entry.metadata});
  return entries;
}

std::vector<DirectoryEntry> Pool::list_directory(std::string_view path) const {
  std::scoped_lock lock(state->mutex);
  require_v6(*state, "directories require v6");
  require_directory(*state, path);
  std::vector<DirectoryEntry> children;
  // Children are named by their leaf name only, where list_entries gives full paths. The callback
  // returns true for every child.
  state->for_each_child(path, [&](const std::string& entry_path, const FileEntry& entry) {
    children.push_back({std::string(leaf_name(entry_path)), entry.metadata});
    return true;
  });
  return children;
}

DirectoryEntry Pool::root_metadata() const {
  std::scoped_lock lock(state->mutex);
  require_v6(*state, "root metadata requires v6");
  // Returns a copy of the root entry, taken while the lock is held.
  return state->root;
}

// Has no version check. The path returned is the one stored in the entry, not the argument.
DirectoryEntry Pool::stat(std::string_view path) const {
  std::scoped_lock lock(state->mutex);
  const FileEntry& entry = state->find_entry(path);
  return {entry.path, entry.metadata};
}

std::string Pool::path_for_file_id(uint64_t file_id) const {
  std::scoped_lock lock(state->mutex);
  require_v6(*state, "file IDs require v6");
  // The root id is answered before the map lookup. It maps to the empty path, which is also how
  // require_directory takes the root.
  if (file_id == kRootFileId) return "";
  const auto it = state->file_ids.find(file_id);
  if (it == state->file_ids.end()) throw Error("file ID not found", ErrorCode::not_found);
  return it->second;
}

bool Pool::directory_is_empty(std::string_view path) const {
  std::scoped_lock lock(state->mutex);
  require_v6(*state, "directories require v6");
  require_directory(*state, path);
  // The directory check runs first, so a non-directory path throws rather than returning false.
  return state->directory_is_empty(path);
}

}  // namespace korven
