// Applying journal records: the dispatch by operation code, and create, truncate and remove.
// The same code applies a live change after its commit and replays the journal at open, so a
// record is never trusted: every check runs before the first change.
#include <iterator>
#include <string>
#include <utility>

#include "engine/error.h"
#include "engine/journal/journal_apply.h"
#include "engine/journal/journal_ops.h"
#include "engine/state/path_rules.h"

namespace korven {
namespace {

bool is_v6(const PoolState& state) {
  return state.layout.version == 6;
}

}  // namespace

// Reads the one-byte operation code and hands the rest of the payload to the matching apply
// function. The three v6-only codes break out on other versions, so they reach refuse_corrupt just
// as unknown codes do.
void PoolState::apply_journal_record(const std::vector<uint8_t>& payload) {
  PayloadReader reader(payload);
  const uint8_t code = read_payload_u8(reader);
  const bool v6 = is_v6(*this);
  switch (code) {
    case static_cast<uint8_t>(JournalOp::create):
      return apply_create_record(*this, reader);
    case static_cast<uint8_t>(JournalOp::write):
      return apply_write_record(*this, reader);
    case static_cast<uint8_t>(JournalOp::truncate):
      return apply_truncate_record(*this, reader);
    case static_cast<uint8_t>(JournalOp::remove):
      return apply_remove_record(*this, reader);
    case static_cast<uint8_t>(JournalOp::rename):
      return apply_rename_record(*this, reader);
    case static_cast<uint8_t>(JournalOp::set_metadata):
      if (v6) return apply_set_metadata_record(*this, reader);
      break;
    case static_cast<uint8_t>(JournalOp::overwrite):
      if (v6) return apply_overwrite_record(*this, reader);
      break;
    case static_cast<uint8_t>(JournalOp::replace):
      if (v6) return apply_replace_record(*this, reader);
      break;
    default:
      break;
  }
  refuse_corrupt("unsupported journal operation");
}

void PoolState::touch_parent_directory(std::string_view path, uint64_t time) {
  // With no slash, or only a leading one, the parent is the root. For example, "a/b/c" touches
  // "a/b", while "a" touches the root. Only the last-write and change times are set.
  const size_t slash = path.rfind('/');
  FileMetadata& parent = slash == std::string_view::npos || slash == 0
                             ? root.metadata
                             : find_entry(path.substr(0, slash)).metadata;
  parent.last_write_time = time;
  parent.change_time = time;
}

// Example with 4096-byte blocks: an extent 5000 bytes long releases 8192 bytes starting at its
// physical offset.
void free_extent(PoolState& state, const Extent& extent) {
  state.release_range(extent.member, extent.physical_offset,
                      round_up_to_block(extent.length, state.layout));
}

void apply_create_record(PoolState& state, PayloadReader& reader) {
  const bool v6 = is_v6(state);
  // v6 paths are read under v6 rules, older ones without them.
  std::string path = read_journal_path(reader, v6);
  const uint8_t member = read_payload_u8(reader);
  uint8_t kind = kKindFile;
  uint32_t attributes = 0;
  uint64_t time = 0;
  if (v6) {
    kind = read_payload_u8(reader);
    attributes = read_payload_u32(reader);
    time = read_payload_u64(reader);
  }
  expect_payload_end(reader);

  // v1 and v2 tie a file's data to the member chosen at create; later versions do not.
  const bool member_ok = state.layout.version <= 2 ? member <= 1 : member == kAnyMember;
  // A duplicate path or a bad member is refused before any change.
  if (!member_ok || state.files.contains(path)) refuse_corrupt("invalid create journal entry");
  if (v6) {
    state.require_parent_directory(path);
    // Refusing next_file_id == 0xFFFFFFFFFFFFFFFF means the increment below cannot wrap. A kind
    // above kKindDirectory and a zero time are refused as well.
    if (kind > kKindDirectory || time == 0 || state.next_file_id < kFirstEntryFileId ||
        state.next_file_id > 0xFFFFFFFFFFFFFFFEu ||
        !v6_record_attributes_valid(attributes, kind == kKindDirectory)) {
      refuse_corrupt("invalid v6 create metadata");
    }
  }

  FileEntry entry;
  entry.path = path;
  entry.metadata.member = member;
  // A v6 entry takes the next id, gets all four times set to the record's time, touches its parent
  // and is added to file_ids. Older entries keep only their member.
  if (v6) {
    entry.metadata.file_id = state.next_file_id;
    entry.metadata.kind = kind;
    entry.metadata.attributes = attributes;
    entry.metadata.creation_time = time;
    entry.metadata.last_access_time = time;
    entry.metadata.last_write_time = time;
    entry.metadata.change_time = time;
    state.touch_parent_directory(path, time);
    state.next_file_id += 1;
    state.file_ids[entry.metadata.file_id] = path;
  }
  // This must come after file_ids copies `path`, because the path is moved away here.
  state.files.emplace(std::move(path), std::move(entry));
}

void apply_truncate_record(PoolState& state, PayloadReader& reader) {
  const bool v6 = is_v6(state);
  const std::string path = read_journal_path(reader, v6);
  const uint64_t size = read_payload_u64(reader);
  // Only v6 records carry a time, and only v6 limits truncate to regular files.
  const uint64_t time = v6 ? read_payload_u64(reader) : 0;
  expect_payload_end(reader);
  FileEntry& entry = state.find_entry(path);
  if (v6 && (time == 0 || entry.metadata.kind != kKindFile)) {
    refuse_corrupt("invalid v6 truncate metadata");
  }

  // Only shrinking touches the extents. Growing just raises the size.
  if (size < entry.metadata.size) {
    if (state.layout.version >= 4) {
      auto& map = entry.extent_map;
      // The iterator points at the first extent that starts at or after `size`. The extent before
      // it may reach past `size`.
      auto first_cut = map.lower_bound(size);
      if (first_cut != map.begin()) {
        Extent& last_kept = std::prev(first_cut)->second;
        if (last_kept.logical_offset + last_kept.length > size) {
          // Example with 4096-byte blocks: an extent at logical 0 with length 10000 truncated to
          // 3000 has old_run 12288 and new_run 4096, so 8192 bytes are released at physical_offset
          // + 4096.
          const uint64_t old_run = round_up_to_block(last_kept.length, state.layout);
          last_kept.length = static_cast<uint32_t>(size - last_kept.logical_offset);
          const uint64_t new_run = round_up_to_block(last_kept.length, state.layout);
          if (new_run < old_run) {
            state.release_range(last_kept.member, last_kept.physical_offset + new_run,
                                old_run - new_run);
          }
        }
      }
      // Every extent starting at or past `size` is freed whole and dropped from the map.
      while (first_cut != map.end()) {
        free_extent(state, first_cut->second);
        first_cut = map.erase(first_cut);
      }
    } else {
      // Without free-space maps the cut-off runs are simply forgotten.
      std::vector<Extent> kept;
      // `extent` is a copy, so clipping it leaves the old list unchanged until the move below.
      for (Extent extent : entry.extents) {
        if (extent.logical_offset >= size) continue;
        if (extent.length > size - extent.logical_offset) {
          extent.length = static_cast<uint32_t>(size - extent.logical_offset);
        }
        kept.push_back(extent);
      }
      entry.extents = std::move(kept);
    }
  }
  // The size is stored whether the file shrinks or grows.
  entry.metadata.size = size;
  if (v6) {
    entry.metadata.last_write_time = time;
    entry.metadata.change_time = time;
  }
}

void apply_remove_record(PoolState& state, PayloadReader& reader) {
  const bool v6 = is_v6(state);
  const std::string path = read_journal_path(reader, v6);
  const uint64_t time = v6 ? read_payload_u64(reader) : 0;
  expect_payload_end(reader);
  const auto it = state.files.find(path);
  // A missing path is refused, and on v6 so is a zero time or a non-empty directory.
  if (it == state.files.end()) refuse_corrupt("invalid delete journal entry");
  const FileEntry& entry = it->second;
  if (v6 &&
      (time == 0 || (entry.metadata.kind == kKindDirectory && !state.directory_is_empty(path)))) {
    refuse_corrupt("invalid v6 delete operation");
  }

  // Only v4 and later return the space. Earlier versions simply drop the entry.
  if (state.layout.version >= 4) {
    for (const auto& [offset, extent] : entry.extent_map) free_extent(state, extent);
  }
  if (v6) {
    // `entry` refers into `files`, so the id and parent updates must run before the erase below.
    state.file_ids.erase(entry.metadata.file_id);
    state.touch_parent_directory(path, time);
  }
  state.files.erase(it);
}

}  // namespace korven
