// Applying rename, replace, overwrite and set-metadata records.
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/journal/journal_apply.h"
#include "engine/journal/journal_ops.h"
#include "engine/state/path_rules.h"

namespace korven {
namespace {

// Moves the entry at `from` to the key and path `to`, without copying its extents.
// Requires: `from` is in files and `to` is not.
FileEntry& move_entry(PoolState& state, const std::string& from, const std::string& to) {
  // Extracting and reinserting the node keeps the same FileEntry object, so its extent map is
  // never copied. The returned reference points into the reinserted node.
  auto node = state.files.extract(from);
  node.key() = to;
  node.mapped().path = to;
  auto inserted = state.files.insert(std::move(node));
  return inserted.position->second;
}

// Pre-v6 pools have a flat namespace. The rename refuses an existing destination or a missing
// source, and it sets no times.
void apply_rename_flat(PoolState& state, const std::string& old_path, const std::string& new_path) {
  if (state.files.contains(new_path) || !state.files.contains(old_path)) {
    refuse_corrupt("invalid rename journal entry");
  }
  move_entry(state, old_path, new_path);
}

// A v6 rename moves an entry and, for a directory, everything below it.
void apply_rename_v6(PoolState& state, const std::string& old_path, const std::string& new_path,
                     uint64_t time) {
  // The destination must be absent and its parent must be a directory. find_entry on old_path
  // below enforces that the source exists.
  if (state.files.contains(new_path)) refuse_corrupt("invalid rename journal entry");
  state.require_parent_directory(new_path);
  const bool directory = state.find_entry(old_path).metadata.kind == kKindDirectory;
  const std::string subtree = old_path + "/";
  // A directory may not move into its own subtree: renaming "a" to "a/b" is refused because "a/b"
  // starts with "a/".
  if (time == 0 || (directory && new_path.starts_with(subtree))) {
    refuse_corrupt("invalid v6 directory rename");
  }

  // Plan every move first, so a refused rename changes nothing. The entry sorts before
  // everything below it, and what lies below a directory is the one range of keys that start
  // with `subtree`, so only the moved entries are visited.
  std::vector<std::pair<std::string, std::string>> moves;
  const auto plan = [&](const std::string& path) {
    // For example, with old "a" and new "x/y", the child "a/b/c" becomes "x/y/b/c". Each new path
    // must pass validate_v6_path.
    std::string moved = new_path + path.substr(old_path.size());
    validate_v6_path(moved);
    // A destination key that already exists is tolerated only when it is old_path itself or lies
    // under the subtree being moved.
    if (state.files.contains(moved) && moved != old_path && !moved.starts_with(subtree)) {
      refuse_corrupt("rename destination collides");
    }
    moves.emplace_back(path, std::move(moved));
  };
  plan(old_path);
  if (directory) {
    // Starts at the first key not below "old/" and stops at the first key without that prefix.
    for (auto it = state.files.lower_bound(subtree);
         it != state.files.end() && it->first.starts_with(subtree); ++it) {
      plan(it->first);
    }
  }
  // Moves are applied only after every plan has passed. Each moved entry gets only its change time
  // set, and its id is mapped to its new path.
  for (const auto& [from, to] : moves) {
    FileEntry& entry = move_entry(state, from, to);
    entry.metadata.change_time = time;
    state.file_ids[entry.metadata.file_id] = to;
  }
  // Both parents are touched. When they are the same directory, it is set twice with the same
  // time.
  state.touch_parent_directory(old_path, time);
  state.touch_parent_directory(new_path, time);
}

}  // namespace

void apply_rename_record(PoolState& state, PayloadReader& reader) {
  const bool v6 = state.layout.version == 6;
  const std::string old_path = read_journal_path(reader, v6);
  const std::string new_path = read_journal_path(reader, v6);
  const uint64_t time = v6 ? read_payload_u64(reader) : 0;
  expect_payload_end(reader);
  if (v6) {
    apply_rename_v6(state, old_path, new_path, time);
  } else {
    apply_rename_flat(state, old_path, new_path);
  }
}

void apply_set_metadata_record(PoolState& state, PayloadReader& reader) {
  // The record names its entry by file id, not by path. The dispatch lets it run only on v6.
  const uint64_t file_id = read_payload_u64(reader);
  const uint32_t attributes = read_payload_u32(reader);
  uint64_t times[4];
  for (uint64_t& time : times) time = read_payload_u64(reader);
  expect_payload_end(reader);
  FileMetadata& metadata = state.find_entry_by_id(file_id).metadata;
  // kKeepAttributes leaves the attributes unchanged. Any other value must be valid for the entry's
  // current kind, so the record cannot turn a file into a directory or back.
  if (attributes != kKeepAttributes &&
      !v6_record_attributes_valid(attributes, metadata.kind == kKindDirectory)) {
    refuse_corrupt("v6 entry type cannot change");
  }

  if (attributes != kKeepAttributes) metadata.attributes = attributes;
  uint64_t* fields[4] = {&metadata.creation_time, &metadata.last_access_time,
                         &metadata.last_write_time, &metadata.change_time};
  for (int i = 0; i < 4; ++i) {
    // A zero time keeps the field. The order is creation, access, write, change, so {0, 0, T, 0}
    // sets only last_write_time.
    if (times[i] != 0) *fields[i] = times[i];
  }
}

void apply_overwrite_record(PoolState& state, PayloadReader& reader) {
  const std::string path = read_journal_path(reader, true);
  const uint32_t attributes = read_payload_u32(reader);
  const uint64_t time = read_payload_u64(reader);
  expect_payload_end(reader);
  FileEntry& entry = state.find_entry(path);
  // Refused for a zero time, a directory, a read-only file, or attributes not valid for a file.
  if (time == 0 || entry.metadata.kind == kKindDirectory ||
      (entry.metadata.attributes & kAttributeReadOnly) != 0 ||
      !v6_record_attributes_valid(attributes, false)) {
    refuse_corrupt("invalid v6 overwrite operation");
  }

  // All space is freed and the size drops to 0. The creation and access times are kept.
  for (const auto& [offset, extent] : entry.extent_map) free_extent(state, extent);
  entry.extent_map.clear();
  entry.metadata.size = 0;
  entry.metadata.attributes = attributes;
  entry.metadata.last_write_time = time;
  entry.metadata.change_time = time;
}

void apply_replace_record(PoolState& state, PayloadReader& reader) {
  const std::string source = read_journal_path(reader, true);
  const std::string target = read_journal_path(reader, true);
  const uint64_t source_id = read_payload_u64(reader);
  const uint64_t target_id = read_payload_u64(reader);
  const uint64_t time = read_payload_u64(reader);
  expect_payload_end(reader);
  // These checks need no lookup. Both ids must lie in [kFirstEntryFileId, next_file_id) and
  // differ, and the two paths must differ.
  if (time == 0 || source == target || source_id < kFirstEntryFileId ||
      target_id < kFirstEntryFileId || source_id >= state.next_file_id ||
      target_id >= state.next_file_id || source_id == target_id) {
    refuse_corrupt("invalid v6 replace operation");
  }
  state.require_parent_directory(target);

  const auto source_it = state.files.find(source);
  const auto target_it = state.files.find(target);
  const auto source_id_it = state.file_ids.find(source_id);
  const auto target_id_it = state.file_ids.find(target_id);
  // Each path and id must match in both directions between `files` and `file_ids`. Both must be
  // regular files, and the target must not be read-only. The source's read-only attribute is not
  // checked.
  if (source_it == state.files.end() || target_it == state.files.end() ||
      source_id_it == state.file_ids.end() || target_id_it == state.file_ids.end() ||
      source_id_it->second != source || target_id_it->second != target ||
      source_it->second.metadata.file_id != source_id ||
      target_it->second.metadata.file_id != target_id ||
      source_it->second.metadata.kind != kKindFile ||
      target_it->second.metadata.kind != kKindFile ||
      (target_it->second.metadata.attributes & kAttributeReadOnly) != 0) {
    refuse_corrupt("invalid v6 replace target");
  }

  // The target is erased before move_entry because move_entry needs the key to be absent. The
  // source keeps source_id under the target's path, so target_id stops existing.
  for (const auto& [offset, extent] : target_it->second.extent_map) free_extent(state, extent);
  state.file_ids.erase(target_id_it);
  state.files.erase(target_it);
  FileEntry& moved = move_entry(state, source, target);
  moved.metadata.change_time = time;
  state.file_ids[source_id] = target;
  // Both the source's and the target's parents get the record's time.
  state.touch_parent_directory(source, time);
  state.touch_parent_directory(target, time);
}

}  // namespace korven
