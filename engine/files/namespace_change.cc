// The file-level operations that change the namespace or an entry's metadata without moving
// file data. Each checks its arguments against the namespace in a fixed order, builds one
// journal record and commits it; the state changes only when the commit applies the record, so
// a refused operation changes nothing.
#include <mutex>
#include <string>

#include "engine/error.h"
#include "engine/files/system_time.h"
#include "engine/journal/journal_ops.h"
#include "engine/member/pool_member.h"
#include "engine/state/path_rules.h"
#include "engine/state/pool.h"

namespace korven {
namespace {

// Creates are refused once `next_file_id` has reached this all-ones value.
constexpr uint64_t kLastFileId = 0xFFFFFFFFFFFFFFFF;

bool is_v6(const PoolState& state) {
  return state.layout.version == 6;
}

// A feature used on an older version is reported as invalid_argument, not as a separate code.
void require_v6(const PoolState& state, const char* message) {
  if (!is_v6(state)) throw Error(message, ErrorCode::invalid_argument);
}

bool is_read_only(const FileMetadata& metadata) {
  return (metadata.attributes & kAttributeReadOnly) != 0;
}

bool is_directory(const FileMetadata& metadata) {
  return metadata.kind == kKindDirectory;
}

void require_new_file_id(const PoolState& state) {
  if (state.next_file_id == kLastFileId) {
    throw Error("v6 file ID space is exhausted", ErrorCode::full);
  }
}

// v1 and v2 keep all of a file's data on one member: the one with strictly more room, else 0.
uint8_t placement_member(const PoolState& state) {
  // From v3 on, each write chooses its own members, so the file records kAnyMember.
  if (state.layout.version > 2) return kAnyMember;
  if (state.members.size() < 2) return 0;
  const auto room = [&](size_t m) {
    return state.members[m]->header.member_size - state.data_tails[m];
  };
  // Only members 0 and 1 are compared. Equal room, such as 5000 and 5000, picks member 0.
  return room(1) > room(0) ? 1 : 0;
}

}  // namespace

// The checks run in a fixed order: path shape, parent directory, existence, then ID space. Before
// v6 the `attributes` argument is ignored, and both the stored attributes and the time are 0.
void Pool::create_file(std::string_view path, uint32_t attributes) {
  std::scoped_lock lock(state->mutex);
  PoolState& s = *state;
  if (is_v6(s)) {
    validate_v6_path(path);
    s.require_parent_directory(path);
  } else {
    validate_file_name(path);
  }
  if (s.files.contains(path)) throw Error("file already exists", ErrorCode::already_exists);
  if (is_v6(s)) require_new_file_id(s);
  const uint8_t member = placement_member(s);
  uint32_t stored = 0;
  uint64_t time = 0;
  if (is_v6(s)) {
    stored = normalize_attributes(attributes, false);
    time = current_filetime();
  }
  s.commit_journal_record(create_payload(s.layout, path, member, kKindFile, stored, time));
}

// Directories hold no data, so they always record kAnyMember.
void Pool::create_directory(std::string_view path, uint32_t attributes) {
  std::scoped_lock lock(state->mutex);
  PoolState& s = *state;
  require_v6(s, "directories require v6");
  validate_v6_path(path);
  s.require_parent_directory(path);
  if (s.files.contains(path)) throw Error("path already exists", ErrorCode::already_exists);
  require_new_file_id(s);
  const uint32_t stored = normalize_attributes(attributes, true);
  s.commit_journal_record(
      create_payload(s.layout, path, kAnyMember, kKindDirectory, stored, current_filetime()));
}

// Growing and shrinking both go through the same record. The size is not checked here.
void Pool::truncate_file(std::string_view path, uint64_t size) {
  std::scoped_lock lock(state->mutex);
  PoolState& s = *state;
  const FileMetadata& metadata = s.find_entry(path).metadata;
  if (is_directory(metadata)) {
    throw Error("cannot resize a directory", ErrorCode::invalid_argument);
  }
  if (is_read_only(metadata)) throw Error("file is read-only", ErrorCode::access_denied);
  const uint64_t time = is_v6(s) ? current_filetime() : 0;
  s.commit_journal_record(truncate_payload(s.layout, path, size, time));
}

void Pool::overwrite_file(std::string_view path, uint32_t attributes, bool replace_attributes) {
  std::scoped_lock lock(state->mutex);
  PoolState& s = *state;
  require_v6(s, "atomic overwrite requires v6");
  const FileMetadata& metadata = s.find_entry(path).metadata;
  if (is_directory(metadata)) {
    throw Error("cannot overwrite a directory", ErrorCode::invalid_argument);
  }
  if (is_read_only(metadata)) throw Error("file is read-only", ErrorCode::access_denied);
  // Without `replace_attributes`, the requested bits are added to the file's current ones, so this
  // path can set bits but never clear them.
  const uint32_t requested = replace_attributes ? attributes : attributes | metadata.attributes;
  const uint32_t stored = normalize_attributes(requested, false);
  s.commit_journal_record(overwrite_payload(path, stored, current_filetime()));
}

void Pool::remove(std::string_view path) {
  std::scoped_lock lock(state->mutex);
  PoolState& s = *state;
  const FileMetadata& metadata = s.find_entry(path).metadata;
  // A read-only directory can still be removed; only its children keep it in place.
  if (is_directory(metadata)) {
    // A read-only directory can still be removed; only its children keep it.
    if (is_v6(s) && !s.directory_is_empty(path)) {
      throw Error("directory is not empty", ErrorCode::invalid_argument);
    }
  } else if (is_read_only(metadata)) {
    throw Error("file is read-only", ErrorCode::access_denied);
  }
  const uint64_t time = is_v6(s) ? current_filetime() : 0;
  s.commit_journal_record(remove_payload(s.layout, path, time));
}

// The source is looked up first, so renaming a missing path to itself still fails with not_found.
// An existing path renamed to itself returns without journaling anything.
void Pool::rename(std::string_view source, std::string_view destination, bool replace) {
  std::scoped_lock lock(state->mutex);
  PoolState& s = *state;
  const FileEntry& from = s.find_entry(source);
  if (source == destination) return;
  if (is_v6(s)) {
    validate_v6_path(destination);
    s.require_parent_directory(destination);
    // The trailing slash keeps a sibling such as "ab" from being taken as a child of "a". A move
    // of "a" to "a/b" is refused, while "a" to "ab" is allowed.
    const std::string subtree = std::string(source) + "/";
    if (is_directory(from.metadata) && destination.starts_with(subtree)) {
      throw Error("cannot move directory into itself", ErrorCode::invalid_argument);
    }
    // Every path below a moved directory must stay valid under its new name, so a move that
    // would push a nested path past the limit is refused before anything is written.
    for (auto it = s.files.lower_bound(subtree);
         it != s.files.end() && it->first.starts_with(subtree); ++it) {
      validate_v6_path(std::string(destination) + it->first.substr(source.size()));
    }
  } else {
    // Before v6, `replace` is refused even when the destination does not exist.
    if (replace) throw Error("replace requires v6", ErrorCode::invalid_argument);
    validate_file_name(destination);
  }

  const auto target = s.files.find(destination);
  if (target == s.files.end()) {
    const uint64_t time = is_v6(s) ? current_filetime() : 0;
    s.commit_journal_record(rename_payload(s.layout, source, destination, time));
    return;
  }
  // Replacing is allowed only between two regular files. Only the target's read-only attribute
  // blocks it; the source's does not. The record carries both file IDs.
  if (!replace) throw Error("destination already exists", ErrorCode::already_exists);
  if (is_directory(from.metadata) || is_directory(target->second.metadata)) {
    throw Error("replace requires two regular files", ErrorCode::access_denied);
  }
  if (is_read_only(target->second.metadata)) {
    throw Error("replace target is read-only", ErrorCode::access_denied);
  }
  s.commit_journal_record(replace_payload(source, destination, from.metadata.file_id,
                                          target->second.metadata.file_id, current_filetime()));
}

// The entry is looked up by ID before the early return, so an unknown ID fails even when nothing
// would change. Attributes are normalized according to whether the entry is a directory.
void Pool::set_metadata(uint64_t file_id, uint32_t attributes, uint64_t creation_time,
                        uint64_t last_access_time, uint64_t last_write_time, uint64_t change_time) {
  std::scoped_lock lock(state->mutex);
  PoolState& s = *state;
  require_v6(s, "persistent metadata requires v6");
  const FileMetadata& metadata = s.find_entry_by_id(file_id).metadata;
  uint32_t stored = kKeepAttributes;
  if (attributes != kKeepAttributes) {
    stored = normalize_attributes(attributes, is_directory(metadata));
  } else if (creation_time == 0 && last_access_time == 0 && last_write_time == 0 &&
             change_time == 0) {
    return;  // nothing to change, nothing to journal
  }
  s.commit_journal_record(set_metadata_payload(file_id, stored, creation_time, last_access_time,
                                               last_write_time, change_time));
}

}  // namespace korven
