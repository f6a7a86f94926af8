// The read side of the namespace inside the pool lock: entries by path and by file ID, the
// parent-directory check and the emptiness test that every file-level operation starts with.
#include <functional>
#include <string>
#include <utility>

#include "engine/error.h"
#include "engine/state/path_rules.h"
#include "engine/state/pool_state.h"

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

void PoolState::for_each_child(
    std::string_view path,
    const std::function<bool(const std::string&, const FileEntry&)>& visit) const {
  // Everything below the directory starts with `prefix` and sorts together from it on.
  const std::string prefix = path.empty() ? std::string() : std::string(path) + "/";
  auto it = prefix.empty() ? files.begin() : files.lower_bound(prefix);
  while (it != files.end() && it->first.starts_with(prefix)) {
    const size_t slash = it->first.find('/', prefix.size());
    if (slash == std::string::npos) {
      if (!visit(it->first, it->second)) return;
      ++it;
      continue;
    }
    // A deeper entry: it lies below the child named up to `slash`, whose whole subtree is the
    // keys that start with the child's path and "/". They end right before the child's path
    // followed by "0", the byte after "/", so one lookup passes them all.
    std::string past_subtree = it->first.substr(0, slash);
    past_subtree.push_back('/' + 1);
    it = files.lower_bound(past_subtree);
  }
}

bool PoolState::directory_is_empty(std::string_view path) const {
  if (path.empty()) {
    bool empty = true;
    for_each_child(path, [&](const std::string&, const FileEntry&) {
      empty = false;
      return false;
    });
    return empty;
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
