#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "common/fnv.h"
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

// Bytes of one entry record; `path_bytes` is its path field.
size_t entry_bytes(bool v6, size_t path_bytes, size_t extents) {
  return path_bytes + (v6 ? kEntryIdentityV6Bytes + kMetadataV6Bytes : 0) + 8 + 4 +
         kExtentBytes * extents;
}

// Fills the output buffer field after field, and keeps the FNV-1a-64 of everything written up
// to the last hash_written(), so that the slot's hash of the blob needs no second pass.
class PayloadWriter {
 public:
  // Allocates `expected` bytes at once; only a short guess makes the buffer move later.
  explicit PayloadWriter(size_t expected) { out_.reserve(expected); }

  // Makes room for the next `bytes`, which the caller then writes in full. Each piece is sized
  // (and zeroed) right before it is written, while its lines are in the cache anyway.
  void reserve_more(size_t bytes) { out_.resize(at_ + bytes); }

  template <typename T>
  void put(T value) {
    put_le<T>(out_.data(), at_, value);
    at_ += sizeof(T);
  }

  // A path field whose length the caller has checked.
  void put_path(std::string_view path) {
    put<uint16_t>(static_cast<uint16_t>(path.size()));
    std::memcpy(out_.data() + at_, path.data(), path.size());
    at_ += path.size();
  }

  void put_metadata_v6(const FileMetadata& m) {
    put<uint32_t>(m.attributes);
    put<uint64_t>(m.creation_time);
    put<uint64_t>(m.last_access_time);
    put<uint64_t>(m.last_write_time);
    put<uint64_t>(m.change_time);
  }

  // Hashes what was written since the last call, while it is still in the cache.
  void hash_written() {
    hash_ = fnv1a_64(out_.data() + hashed_, at_ - hashed_, hash_);
    hashed_ = at_;
  }

  size_t size() const { return at_; }
  uint64_t hash() const { return hash_; }

  std::vector<uint8_t> finish() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
  size_t at_ = 0;
  size_t hashed_ = 0;
  uint64_t hash_ = kFnv64Offset;
};

}  // namespace

std::vector<uint8_t> build_checkpoint_payload(const PoolState& state, ExtentRunsByMember* runs,
                                              uint64_t* blob_hash) {
  const bool v6 = state.layout.version == 6;
  const size_t member_count = state.members.size();
  // Sized for paths of up to 16 bytes and one extent per entry; grows when that is short.
  const size_t expected = 4 + 1 + 8 * member_count + (v6 ? kMetadataV6Bytes + 8 : 0) + 4 +
                          state.files.size() * entry_bytes(v6, 2 + 16, 1) +
                          (v6 ? 4 + kChecksumRootBytes * checksum_root_count(state) : 0);
  PayloadWriter w(std::min<size_t>(expected, kCheckpointMaxBlob));
  w.reserve_more(4 + 1 + 8 * member_count + (v6 ? kMetadataV6Bytes + 8 : 0) + 4);
  for (const uint8_t c : {'S', 'N', 'P'}) w.put<uint8_t>(c);
  w.put<uint8_t>(static_cast<uint8_t>('0' + state.layout.version));

  w.put<uint8_t>(static_cast<uint8_t>(member_count));
  for (size_t m = 0; m < member_count; ++m) w.put<uint64_t>(state.data_tails.at(m));

  if (v6) {
    w.put_metadata_v6(state.root.metadata);
    w.put<uint64_t>(state.next_file_id);
  }

  if (state.files.size() > kMaxCount) {
    throw Error("v4 checkpoint has too many files", ErrorCode::full);
  }
  w.put<uint32_t>(static_cast<uint32_t>(state.files.size()));
  if (runs != nullptr) runs->assign(member_count, {});
  for (const auto& [path, entry] : state.files) {
    const size_t path_bytes = path_field_size(path);
    if (entry.extent_map.size() > kMaxCount) {
      throw Error("v4 checkpoint has too many extents", ErrorCode::full);
    }
    const size_t bytes = entry_bytes(v6, path_bytes, entry.extent_map.size());
    // Tested per entry, so an oversized namespace fails without being built whole.
    if (w.size() + bytes > kCheckpointMaxBlob) {
      throw Error("v4 checkpoint metadata area is full", ErrorCode::full);
    }
    w.reserve_more(bytes);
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
    w.hash_written();
  }
  if (runs != nullptr) sort_extent_runs(*runs);

  if (v6) {
    const uint64_t roots = checksum_root_count(state);
    if (roots > kMaxCount) throw Error("v6 has too many checksum groups", ErrorCode::full);
    if (w.size() + 4 + kChecksumRootBytes * roots > kCheckpointMaxBlob) {
      throw Error("v6 checkpoint checksum map is full", ErrorCode::full);
    }
    w.reserve_more(4 + kChecksumRootBytes * roots);
    w.put<uint32_t>(static_cast<uint32_t>(roots));
    for (size_t m = 0; m < state.checksum_roots.size(); ++m) {
      for (const auto& [group, root] : state.checksum_roots[m]) {
        w.put<uint8_t>(static_cast<uint8_t>(m));
        w.put<uint64_t>(group);
        w.put<uint8_t>(root.page);
        w.put<uint64_t>(root.page_crc);
      }
    }
  }
  w.hash_written();
  if (blob_hash != nullptr) *blob_hash = w.hash();
  return w.finish();
}

}  // namespace korven
