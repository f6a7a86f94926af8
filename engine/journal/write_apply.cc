// Applying write records: attaching the runs a write placed on the members to the file and
// accounting for their space. The data is on the members already; only the state changes.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/journal/journal_apply.h"
#include "engine/journal/journal_ops.h"
#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"
#include "engine/space/data_checksum.h"

namespace korven {
namespace {

// True when a + b would pass 2^64 - 1, tested without forming the sum. With a = UINT64_MAX - 3 and
// b = 4, the limit UINT64_MAX - a is 3, so it returns true.
bool adds_past_u64(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a;
}

// Indexes without a range check; each caller first refuses a member number at or above
// members.size().
uint64_t member_size(const PoolState& state, uint8_t member) {
  return state.members[member]->header.member_size;
}

// v1 and v2: one run on the file's placement member.
void apply_write_v1(PoolState& state, FileEntry& entry, uint64_t file_offset,
                    PayloadReader& reader) {
  const uint64_t physical = read_payload_u64(reader);
  const uint32_t length = read_payload_u32(reader);
  expect_payload_end(reader);
  const uint8_t m = entry.metadata.member;
  if (m >= state.members.size()) refuse_corrupt("invalid write journal entry");
  // With v1's block size of 1 the run equals the length. In v2 a 5000-byte write takes a run of
  // 8192 bytes, and that rounded run is what must fit and what moves the tail.
  const uint64_t run = round_up_to_block(length, state.layout);
  const uint64_t size = member_size(state, m);
  const uint64_t data_offset = state.layout.data_offset;
  // The checks run left to right so each subtraction is guarded first: size < data_offset is
  // tested before size - data_offset, and run > size - data_offset before size - run. Together
  // they keep the run inside [data_offset, size).
  if (length == 0 || adds_past_u64(file_offset, length) || physical < data_offset ||
      size < data_offset || run > size - data_offset || physical > size - run) {
    refuse_corrupt("invalid write journal entry");
  }
  // v2 writes strictly at the tail, in whole blocks; v1 accepts any place in the data area.
  if (state.layout.version == 2 &&
      (physical % state.layout.block_size != 0 || physical != state.data_tails[m])) {
    refuse_corrupt("invalid write journal entry");
  }

  entry.extents.push_back({file_offset, physical, length, m});
  entry.metadata.size = std::max(entry.metadata.size, file_offset + length);
  // The tail only grows: a v1 write below the tail leaves it where it is.
  state.data_tails[m] = std::max(state.data_tails[m], physical + run);
}

// v3: every run at the current tail of its member.
void apply_write_v3(PoolState& state, FileEntry& entry, uint64_t file_offset,
                    PayloadReader& reader) {
  const uint32_t total = read_payload_u32(reader);
  const uint8_t count = read_payload_u8(reader);
  if (total == 0 || count == 0 || count > state.members.size() ||
      adds_past_u64(file_offset, total)) {
    refuse_corrupt("invalid v3 write journal entry");
  }
  // Extents are checked against a copy of the tails and collected locally, so a refused record
  // leaves the file and the tails unchanged. Both are committed only after every extent and the
  // total check pass.
  std::vector<uint64_t> tails = state.data_tails;
  std::vector<Extent> extents;
  uint64_t consumed = 0;
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t m = read_payload_u8(reader);
    const uint64_t physical = read_payload_u64(reader);
    const uint32_t length = read_payload_u32(reader);
    // consumed never exceeds total, so total - consumed cannot wrap.
    if (length == 0 || m >= state.members.size() || length > total - consumed) {
      refuse_corrupt("invalid v3 write extent");
    }
    const uint64_t run = round_up_to_block(length, state.layout);
    const uint64_t size = member_size(state, m);
    // Runs on one member must chain. With tails[m] at 8192, a 5000-byte run takes 8192 bytes, and
    // the next run on m must start at 16384. physical > size is tested before size - physical so
    // that subtraction cannot wrap.
    if (physical != tails[m] || physical % state.layout.block_size != 0 || physical > size ||
        run > size - physical) {
      refuse_corrupt("invalid v3 write extent location");
    }
    extents.push_back({file_offset + consumed, physical, length, m});
    tails[m] = physical + run;
    consumed += length;
  }
  expect_payload_end(reader);
  if (consumed != total) refuse_corrupt("v3 write extent lengths disagree");

  entry.extents.insert(entry.extents.end(), extents.begin(), extents.end());
  entry.metadata.size = std::max(entry.metadata.size, file_offset + total);
  state.data_tails = std::move(tails);
}

// v4 to v6: copy-on-write runs at tails or in free ranges, replacing the file's range.
void apply_write_cow(PoolState& state, FileEntry& entry, uint64_t file_offset,
                     PayloadReader& reader) {
  const bool v6 = state.layout.version == 6;
  const uint64_t block = state.layout.block_size;
  const uint32_t total = read_payload_u32(reader);
  const uint64_t new_size = read_payload_u64(reader);
  const uint8_t count = read_payload_u8(reader);
  // The new size must also reach into the written range's last block: a live write always sets
  // it at least to the end of its bytes, and a run lying wholly past the end of its file is one
  // no checkpoint could store again.
  if (total == 0 || count == 0 || total % block != 0 || file_offset % block != 0 ||
      adds_past_u64(file_offset, total) || new_size < entry.metadata.size ||
      new_size > std::max(entry.metadata.size, file_offset + total) ||
      (new_size < file_offset + total && file_offset + total - new_size >= block)) {
    refuse_corrupt("invalid v4 write journal entry");
  }

  std::vector<Extent> extents;
  std::set<std::pair<uint8_t, uint64_t>> touched;  // (member, checksum group)
  uint64_t consumed = 0;
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t m = read_payload_u8(reader);
    const uint64_t physical = read_payload_u64(reader);
    const uint32_t length = read_payload_u32(reader);
    if (length == 0 || m >= state.members.size() || length % block != 0 ||
        length > total - consumed) {
      refuse_corrupt("invalid v4 write extent");
    }
    // For v5 and v6 this stops before the checksum area; in v4 it is the member size.
    const uint64_t end = data_area_end(state.layout.version, member_size(state, m));
    if (physical < state.layout.data_offset || physical % block != 0 || physical > end ||
        end - physical < length) {
      refuse_corrupt("invalid v4 write extent");
    }
    extents.push_back({file_offset + consumed, physical, length, m});
    if (v6) {
      // Records every checksum group from the one of the run's first byte to the one of its last
      // byte. The set keeps each (member, group) once, even when runs share a group.
      for (uint64_t g = checksum_group_of(physical); g <= checksum_group_of(physical + length - 1);
           ++g) {
        touched.insert({m, g});
      }
    }
    consumed += length;
  }

  std::vector<ChecksumRootEntry> roots;
  uint64_t time = 0;
  if (v6) {
    const uint8_t root_count = read_payload_u8(reader);
    // Together with the checks below, each touched (member, group) must be named exactly once and
    // nothing else.
    if (root_count != touched.size()) refuse_corrupt("v6 write checksum-group count differs");
    std::set<std::pair<uint8_t, uint64_t>> named;
    for (uint8_t i = 0; i < root_count; ++i) {
      ChecksumRootEntry root;
      root.member = read_payload_u8(reader);
      root.group = read_payload_u64(reader);
      root.page = read_payload_u8(reader);
      root.page_crc = read_payload_u64(reader);
      const std::pair<uint8_t, uint64_t> key{root.member, root.group};
      if (!touched.contains(key) || !named.insert(key).second || root.page > 1) {
        refuse_corrupt("invalid v6 checksum root update");
      }
      // The record names the page it built from the active one, never the active one itself.
      const auto& live = state.checksum_roots.at(root.member);
      const auto current = live.find(root.group);
      // A group with no live root must start on page 0. Otherwise the record must name the other
      // page of the live one, so a live page 1 expects 0.
      const uint8_t expected = current == live.end() ? 0 : 1 - current->second.page;
      if (root.page != expected) refuse_corrupt("v6 checksum root did not alternate");
      roots.push_back(root);
    }
    time = read_payload_u64(reader);
  }
  expect_payload_end(reader);
  if (v6 && time == 0) refuse_corrupt("invalid v6 modification time");
  if (consumed != total) refuse_corrupt("v4 write extent lengths disagree");

  // State changes start only after the whole payload has been parsed and checked. Each run either
  // starts exactly at its member's tail, which then advances past it, or must be taken out of the
  // member's free space. Runs are handled in record order, so a second run at the new tail also
  // counts as an append.
  for (const Extent& extent : extents) {
    if (extent.physical_offset == state.data_tails[extent.member]) {
      state.data_tails[extent.member] = extent.physical_offset + extent.length;
    } else if (!state.free_space.at(extent.member).take(extent.physical_offset, extent.length)) {
      refuse_corrupt("v4 write reuses a live data block");
    }
  }
  state.replace_file_range(entry, file_offset, file_offset + total, extents);
  // Set after the range replacement, to the size the record carries rather than the write's end.
  entry.metadata.size = new_size;
  if (v6) {
    entry.metadata.last_write_time = time;
    entry.metadata.change_time = time;
    for (const ChecksumRootEntry& root : roots) {
      state.checksum_roots[root.member][root.group] = {root.page, root.page_crc};
    }
  }
}

}  // namespace

// Reads the path and file offset that every version shares, then hands the rest of the payload to
// the version's parser, which must consume it to the end.
void apply_write_record(PoolState& state, PayloadReader& reader) {
  const bool v6 = state.layout.version == 6;
  const std::string path = read_journal_path(reader, v6);
  const uint64_t file_offset = read_payload_u64(reader);
  FileEntry& entry = state.find_entry(path);
  if (v6 && entry.metadata.kind == kKindDirectory) refuse_corrupt("write targets a directory");
  switch (state.layout.version) {
    case 1:
    case 2:
      return apply_write_v1(state, entry, file_offset, reader);
    case 3:
      return apply_write_v3(state, entry, file_offset, reader);
    // Versions 4 to 6, and any other value, take the copy-on-write path.
    default:
      return apply_write_cow(state, entry, file_offset, reader);
  }
}

}  // namespace korven
