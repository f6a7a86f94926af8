// The read side of the namespace inside the pool lock: entries by path and by file ID, the
// parent-directory check and the emptiness test that every file-level operation starts with.
#include <string>
#include <utility>

#include "engine/error.h"
#include "engine/path_rules.h"
#include "engine/pool_state.h"

namespace korven {

const FileEntry& PoolState::find_entry(std::string_view path) const {
  const auto it = files.find(path);
  if (it == files.end()) {
    throw Error("file not found: " + std::string(path), ErrorCode::not_found);
  }
  return it->second;
}

FileEntry& PoolState::find_entry(std::string_view path) {
  return const_cast<FileEntry&>(std::as_const(*this).find_entry(path));
}

void PoolState::require_parent_directory(std::string_view path) const {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return;  // the root
  if (find_entry(path.substr(0, slash)).metadata.kind != kKindDirectory) {
    throw Error("parent is not a directory", ErrorCode::invalid_argument);
  }
}

bool PoolState::directory_is_empty(std::string_view path) const {
  if (path.empty()) {
    for (const auto& [entry_path, entry] : files) {
      if (parent_path(entry_path).empty()) return false;
    }
    return true;
  }
  // Every child, and anything else below, starts with "path/"; such keys sort together right
  // from that prefix on, so the first one at or after it answers.
  const std::string prefix = std::string(path) + "/";
  const auto it = files.lower_bound(prefix);
  return it == files.end() || !it->first.starts_with(prefix);
}

const DirectoryEntry& PoolState::find_entry_by_id(uint64_t file_id) const {
  if (file_id == kRootFileId) return root;
  const auto it = file_ids.find(file_id);
  if (it == file_ids.end()) throw Error("file ID not found", ErrorCode::not_found);
  return find_entry(it->second);
}

DirectoryEntry& PoolState::find_entry_by_id(uint64_t file_id) {
  return const_cast<DirectoryEntry&>(std::as_const(*this).find_entry_by_id(file_id));
}

}  // namespace korven
