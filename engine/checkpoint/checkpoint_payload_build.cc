#include <algorithm>
#include <limits>

#include "common/le.h"
#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/error.h"
#include "engine/layout/checkpoint_format.h"
#include "engine/state/path_rules.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();

template <typename T>
void append(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  put_le<T>(out.data(), at, value);
}

void append_metadata_v6(std::vector<uint8_t>& out, const FileMetadata& m) {
  append<uint32_t>(out, m.attributes);
  append<uint64_t>(out, m.creation_time);
  append<uint64_t>(out, m.last_access_time);
  append<uint64_t>(out, m.last_write_time);
  append<uint64_t>(out, m.change_time);
}

}  // namespace

std::vector<uint8_t> build_checkpoint_payload(const PoolState& state, ExtentRunsByMember* runs) {
  const bool v6 = state.layout.version == 6;
  std::vector<uint8_t> out = {'S', 'N', 'P', static_cast<uint8_t>('0' + state.layout.version)};

  append<uint8_t>(out, static_cast<uint8_t>(state.members.size()));
  for (size_t m = 0; m < state.members.size(); ++m) append<uint64_t>(out, state.data_tails.at(m));

  if (v6) {
    append_metadata_v6(out, state.root.metadata);
    append<uint64_t>(out, state.next_file_id);
  }

  if (state.files.size() > kMaxCount) {
    throw Error("v4 checkpoint has too many files", ErrorCode::full);
  }
  append<uint32_t>(out, static_cast<uint32_t>(state.files.size()));
  if (runs != nullptr) runs->assign(state.members.size(), {});
  for (const auto& [path, entry] : state.files) {
    append_path_field(out, path);
    if (v6) {
      append<uint64_t>(out, entry.metadata.file_id);
      append<uint8_t>(out, entry.metadata.kind);
      append_metadata_v6(out, entry.metadata);
    }
    append<uint64_t>(out, entry.metadata.size);
    if (entry.extent_map.size() > kMaxCount) {
      throw Error("v4 checkpoint has too many extents", ErrorCode::full);
    }
    append<uint32_t>(out, static_cast<uint32_t>(entry.extent_map.size()));
    for (const auto& [logical, extent] : entry.extent_map) {
      append<uint64_t>(out, extent.logical_offset);
      append<uint64_t>(out, extent.physical_offset);
      append<uint32_t>(out, extent.length);
      append<uint8_t>(out, extent.member);
      if (runs != nullptr) add_extent_run(*runs, extent, state.layout);
    }
    // Tested after every entry, so an oversized namespace fails without being built whole.
    if (out.size() > kCheckpointMaxBlob) {
      throw Error("v4 checkpoint metadata area is full", ErrorCode::full);
    }
  }
  if (runs != nullptr) sort_extent_runs(*runs);
  if (!v6) return out;

  uint64_t roots = 0;
  for (const auto& member_roots : state.checksum_roots) roots += member_roots.size();
  if (roots > kMaxCount) throw Error("v6 has too many checksum groups", ErrorCode::full);
  append<uint32_t>(out, static_cast<uint32_t>(roots));
  for (size_t m = 0; m < state.checksum_roots.size(); ++m) {
    for (const auto& [group, root] : state.checksum_roots[m]) {
      append<uint8_t>(out, static_cast<uint8_t>(m));
      append<uint64_t>(out, group);
      append<uint8_t>(out, root.page);
      append<uint64_t>(out, root.page_crc);
    }
  }
  if (out.size() > kCheckpointMaxBlob) {
    throw Error("v6 checkpoint checksum map is full", ErrorCode::full);
  }
  return out;
}

}  // namespace korven
