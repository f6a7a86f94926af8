// The reader of the checkpoint payload (layout in checkpoint_payload.h). A payload comes from
// disk and is trusted in nothing: every field is tested against the pool's geometry before
// the state takes it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/journal/payload_reader.h"
#include "engine/layout/checksum_format.h"
#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"
#include "engine/space/extent_map.h"
#include "engine/state/path_rules.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

constexpr uint64_t kGroupBlocks = kChecksumGroupBlocks;

void read_times(PayloadReader& reader, FileMetadata& m) {
  m.creation_time = read_payload_u64(reader);
  m.last_access_time = read_payload_u64(reader);
  m.last_write_time = read_payload_u64(reader);
  m.change_time = read_payload_u64(reader);
}

// The rule that every entry's parent is a directory of the namespace, tested while the entries
// go in, so that the load needs no second walk of the files map. A payload lists its entries in
// path order, which puts each parent before its children and siblings side by side: one lookup
// serves a run of siblings. An entry whose parent is not there yet (only in a payload out of
// order) is tested once all are in. The failure reported is the one of the first failing path in
// path order, as a walk of the whole map after the load would find it.
class ParentCheck {
 public:
  explicit ParentCheck(const PoolState& state) : state_(state) {}

  // Requires: `path` is the key of an entry already in the state's files map.
  void check(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return;  // a child of the root
    const std::string_view parent = path.substr(0, slash);
    if (!have_parent_ || parent != parent_) {
      have_parent_ = true;
      parent_ = parent;
      const auto it = state_.files.find(parent);
      parent_state_ = it == state_.files.end()                     ? Parent::not_yet_known
                      : it->second.metadata.kind == kKindDirectory ? Parent::directory
                                                                   : Parent::not_directory;
    }
    if (parent_state_ == Parent::directory) return;
    if (parent_state_ == Parent::not_directory) {
      note_failure(path);
    } else {
      pending_.push_back(path);
    }
  }

  // Tests the entries left pending, then throws the error of the first failing path, if any:
  // what PoolState::require_parent_directory throws for it.
  void finish() {
    for (const std::string_view path : pending_) {
      const auto it = state_.files.find(path.substr(0, path.rfind('/')));
      if (it == state_.files.end() || it->second.metadata.kind != kKindDirectory) {
        note_failure(path);
      }
    }
    if (first_failure_) state_.require_parent_directory(*first_failure_);
  }

 private:
  enum class Parent { directory, not_directory, not_yet_known };

  void note_failure(std::string_view path) {
    if (!first_failure_ || path < *first_failure_) first_failure_ = path;
  }

  const PoolState& state_;
  // The parent of the last entry tested and what it is. The views point into keys of the files
  // map, which stay where they are while the map grows.
  bool have_parent_ = false;
  std::string_view parent_;
  Parent parent_state_ = Parent::not_yet_known;
  std::vector<std::string_view> pending_;
  std::optional<std::string_view> first_failure_;
};

}  // namespace

void PoolState::load_checkpoint_payload(const std::vector<uint8_t>& payload,
                                        ExtentRunsByMember* extent_runs_out) {
  const bool v6 = layout.version == 6;
  const uint64_t block = layout.block_size;
  const size_t member_count = members.size();
  PayloadReader reader(payload);

  const uint8_t tag[4] = {'S', 'N', 'P', static_cast<uint8_t>('0' + layout.version)};
  for (uint8_t expected : tag) {
    if (read_payload_u8(reader) != expected) refuse_corrupt("invalid v4 checkpoint payload");
  }
  if (read_payload_u8(reader) != member_count) refuse_corrupt("v4 checkpoint member count differs");

  std::vector<uint64_t> area_ends;
  data_tails.clear();
  for (size_t m = 0; m < member_count; ++m) {
    area_ends.push_back(data_area_end(layout.version, members[m]->header.member_size));
    const uint64_t tail = read_payload_u64(reader);
    if (tail < layout.data_offset || tail > area_ends[m] || tail % block != 0) {
      refuse_corrupt("invalid v4 checkpoint data tail");
    }
    data_tails.push_back(tail);
  }

  if (v6) {
    root.metadata.attributes = read_payload_u32(reader);
    read_times(reader, root.metadata);
    next_file_id = read_payload_u64(reader);
    const uint32_t a = root.metadata.attributes;
    if (!v6_record_attributes_valid(a, /*is_directory=*/true) || root.metadata.creation_time == 0 ||
        next_file_id < kFirstEntryFileId) {
      refuse_corrupt("invalid v6 root metadata");
    }
  }

  const uint32_t entry_count = read_payload_u32(reader);
  files.clear();
  file_ids.clear();
  // The runs of every extent, gathered as the extents are read, for the free-space rebuild and
  // for the caller's checkpoint pins.
  ExtentRunsByMember runs(member_count);
  ParentCheck parents(*this);
  for (uint32_t e = 0; e < entry_count; ++e) {
    FileEntry entry;
    entry.path = read_journal_path(reader, v6);
    FileMetadata& meta = entry.metadata;
    if (v6) {
      meta.file_id = read_payload_u64(reader);
      meta.kind = read_payload_u8(reader);
      if (meta.kind > kKindDirectory) refuse_corrupt("invalid v6 entry type");
      meta.attributes = read_payload_u32(reader);
      read_times(reader, meta);
      meta.size = read_payload_u64(reader);
      const bool directory = meta.kind == kKindDirectory;
      if (meta.file_id <= kRootFileId || meta.file_id >= next_file_id || meta.creation_time == 0 ||
          !v6_record_attributes_valid(meta.attributes, directory) ||
          (directory && meta.size != 0)) {
        refuse_corrupt("invalid v6 entry metadata");
      }
      // IDs mostly grow with the paths: a hint at the end makes each insert constant time.
      const size_t known = file_ids.size();
      file_ids.emplace_hint(file_ids.end(), meta.file_id, entry.path);
      if (file_ids.size() == known) refuse_corrupt("invalid v6 entry metadata");
    } else {
      meta.size = read_payload_u64(reader);
    }
    meta.member = kAnyMember;

    const uint32_t extent_count = read_payload_u32(reader);
    if (meta.kind == kKindDirectory && extent_count != 0) {
      refuse_corrupt("directory contains file extents");
    }
    uint64_t previous_end = 0;
    for (uint32_t x = 0; x < extent_count; ++x) {
      Extent extent;
      extent.logical_offset = read_payload_u64(reader);
      extent.physical_offset = read_payload_u64(reader);
      extent.length = read_payload_u32(reader);
      extent.member = read_payload_u8(reader);
      const uint64_t logical = extent.logical_offset;
      const uint64_t physical = extent.physical_offset;
      const uint64_t length = extent.length;
      bool ok = extent.member < member_count && length != 0 && logical % block == 0 &&
                physical % block == 0 && logical >= previous_end && logical < meta.size &&
                length <= UINT64_MAX - logical;
      if (ok) {
        const uint64_t end = logical + length;
        const uint64_t tail = data_tails[extent.member];
        ok = (end <= meta.size || end - meta.size < block) && physical >= layout.data_offset &&
             physical <= tail && tail - physical >= round_up_to_block(length, layout);
        previous_end = end;
      }
      if (!ok) refuse_corrupt("invalid v4 checkpoint extent");
      // Logical offsets strictly increase here, so each extent goes in at the end.
      entry.extent_map.emplace_hint(entry.extent_map.end(), logical, extent);
      add_extent_run(runs, extent, layout);
    }

    // The payload lists the entries in path order: each goes in at the end of the map.
    const size_t known = files.size();
    std::string path = entry.path;
    const auto inserted = files.emplace_hint(files.end(), std::move(path), std::move(entry));
    if (files.size() == known) refuse_corrupt("duplicate file in v4 checkpoint");
    if (v6) parents.check(inserted->first);
  }

  sort_extent_runs(runs);

  if (v6) {
    parents.finish();

    checksum_roots.assign(member_count, {});
    const uint32_t root_count = read_payload_u32(reader);
    for (uint32_t r = 0; r < root_count; ++r) {
      const uint8_t member = read_payload_u8(reader);
      const uint64_t group = read_payload_u64(reader);
      const uint8_t page = read_payload_u8(reader);
      const uint64_t page_crc = read_payload_u64(reader);
      if (member >= member_count) refuse_corrupt("invalid v6 checkpoint checksum map");
      const uint64_t blocks = data_block_count(6, members[member]->header.member_size);
      const uint64_t groups = (blocks + kGroupBlocks - 1) / kGroupBlocks;
      if (blocks == 0 || page > 1 || group >= groups ||
          !checksum_roots[member].emplace(group, ChecksumRoot{page, page_crc}).second) {
        refuse_corrupt("invalid v6 checkpoint checksum map");
      }
    }

    // Every group that holds a byte of an extent needs a live root. The runs of the extents,
    // sorted by member offset, name those groups in ascending order, so one pass over the runs
    // and the roots beside them answers for every extent.
    const uint64_t group_bytes = block * kGroupBlocks;
    for (size_t m = 0; m < member_count; ++m) {
      const auto& roots = checksum_roots[m];
      auto root = roots.begin();
      uint64_t checked_up_to = 0;  // every group below it has a root
      for (const ByteRange& run : runs[m]) {
        const uint64_t first = (run.first - layout.data_offset) / group_bytes;
        const uint64_t last = (run.second - 1 - layout.data_offset) / group_bytes;
        for (uint64_t g = std::max(first, checked_up_to); g <= last; ++g) {
          while (root != roots.end() && root->first < g) ++root;
          if (root == roots.end() || root->first != g) {
            refuse_corrupt("v6 checkpoint is missing a live checksum root");
          }
        }
        checked_up_to = std::max(checked_up_to, last + 1);
      }
    }
  }

  expect_payload_end(reader);
  rebuild_free_space(runs);
  if (extent_runs_out != nullptr) *extent_runs_out = std::move(runs);
}

}  // namespace korven
