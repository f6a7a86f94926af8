#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/le.h"
#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/error.h"
#include "engine/layout/checkpoint_format.h"
#include "engine/state/path_rules.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();
constexpr size_t kMetadataV6Bytes = 4 + 4 * 8;   // attributes, four times
constexpr size_t kEntryIdentityV6Bytes = 8 + 1;  // file ID, kind
constexpr size_t kExtentBytes = 8 + 8 + 4 + 1;
constexpr size_t kChecksumRootBytes = 1 + 8 + 1 + 8;

uint64_t checksum_root_count(const PoolState& state) {
  uint64_t roots = 0;
  for (const auto& member_roots : state.checksum_roots) roots += member_roots.size();
  return roots;
}

// The exact length of the payload, found with every test of the writer in the writer's order:
// a namespace that does not fit is refused after the entry that overflows, before anything is
// built, and the buffer is allocated once.
size_t payload_size(const PoolState& state) {
  const bool v6 = state.layout.version == 6;
  size_t size = 4 + 1 + 8 * state.members.size();
  if (v6) size += kMetadataV6Bytes + 8;

  if (state.files.size() > kMaxCount) {
    throw Error("v4 checkpoint has too many files", ErrorCode::full);
  }
  size += 4;
  for (const auto& [path, entry] : state.files) {
    size += path_field_size(path);
    if (v6) size += kEntryIdentityV6Bytes + kMetadataV6Bytes;
    size += 8;
    if (entry.extent_map.size() > kMaxCount) {
      throw Error("v4 checkpoint has too many extents", ErrorCode::full);
    }
    size += 4 + kExtentBytes * entry.extent_map.size();
    if (size > kCheckpointMaxBlob) {
      throw Error("v4 checkpoint metadata area is full", ErrorCode::full);
    }
  }
  if (!v6) return size;

  const uint64_t roots = checksum_root_count(state);
  if (roots > kMaxCount) throw Error("v6 has too many checksum groups", ErrorCode::full);
  size += 4 + kChecksumRootBytes * roots;
  if (size > kCheckpointMaxBlob) {
    throw Error("v6 checkpoint checksum map is full", ErrorCode::full);
  }
  return size;
}

// Fills a buffer sized beforehand, field after field.
class PayloadWriter {
 public:
  explicit PayloadWriter(std::vector<uint8_t>& out) : at_(out.data()) {}

  template <typename T>
  void put(T value) {
    put_le<T>(at_, 0, value);
    at_ += sizeof(T);
  }

  // A path field whose length payload_size has checked already.
  void put_path(std::string_view path) {
    put<uint16_t>(static_cast<uint16_t>(path.size()));
    std::memcpy(at_, path.data(), path.size());
    at_ += path.size();
  }

  void put_metadata_v6(const FileMetadata& m) {
    put<uint32_t>(m.attributes);
    put<uint64_t>(m.creation_time);
    put<uint64_t>(m.last_access_time);
    put<uint64_t>(m.last_write_time);
    put<uint64_t>(m.change_time);
  }

 private:
  uint8_t* at_;
};

}  // namespace

std::vector<uint8_t> build_checkpoint_payload(const PoolState& state, ExtentRunsByMember* runs) {
  const bool v6 = state.layout.version == 6;
  std::vector<uint8_t> out(payload_size(state));
  PayloadWriter w(out);
  for (const uint8_t c : {'S', 'N', 'P'}) w.put<uint8_t>(c);
  w.put<uint8_t>(static_cast<uint8_t>('0' + state.layout.version));

  w.put<uint8_t>(static_cast<uint8_t>(state.members.size()));
  for (size_t m = 0; m < state.members.size(); ++m) w.put<uint64_t>(state.data_tails.at(m));

  if (v6) {
    w.put_metadata_v6(state.root.metadata);
    w.put<uint64_t>(state.next_file_id);
  }

  w.put<uint32_t>(static_cast<uint32_t>(state.files.size()));
  if (runs != nullptr) runs->assign(state.members.size(), {});
  for (const auto& [path, entry] : state.files) {
    w.put_path(path);
    if (v6) {
      w.put<uint64_t>(entry.metadata.file_id);
      w.put<uint8_t>(entry.metadata.kind);
      w.put_metadata_v6(entry.metadata);
    }
    w.put<uint64_t>(entry.metadata.size);
    w.put<uint32_t>(static_cast<uint32_t>(entry.extent_map.size()));
    for (const auto& [logical, extent] : entry.extent_map) {
      w.put<uint64_t>(extent.logical_offset);
      w.put<uint64_t>(extent.physical_offset);
      w.put<uint32_t>(extent.length);
      w.put<uint8_t>(extent.member);
      if (runs != nullptr) add_extent_run(*runs, extent, state.layout);
    }
  }
  if (runs != nullptr) sort_extent_runs(*runs);
  if (!v6) return out;

  w.put<uint32_t>(static_cast<uint32_t>(checksum_root_count(state)));
  for (size_t m = 0; m < state.checksum_roots.size(); ++m) {
    for (const auto& [group, root] : state.checksum_roots[m]) {
      w.put<uint8_t>(static_cast<uint8_t>(m));
      w.put<uint64_t>(group);
      w.put<uint8_t>(root.page);
      w.put<uint64_t>(root.page_crc);
    }
  }
  return out;
}

}  // namespace korven
