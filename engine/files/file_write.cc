// Writing file data: the checks every version shares, and the v1 to v3 writes, which never
// overwrite data in place but append it at member data tails. The data is written and flushed
// before its record is committed, so a record never points at data that is not on disk.
#include "engine/files/file_write.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/wipe.h"
#include "engine/error.h"
#include "engine/journal/journal_ops.h"
#include "engine/journal/journal_record.h"
#include "engine/member/pool_member.h"
#include "engine/state/path_rules.h"
#include "engine/state/pool.h"

namespace korven {
namespace {

// Raised when a write finds `writable` already cleared. Both tail writers raise it before any data
// is written, so the refusal itself changes nothing.
[[noreturn]] void refuse_read_only() {
  throw Error("pool is read-only after journal divergence or a failed write", ErrorCode::read_only);
}

// Writes `length` bytes of `data` at `physical` of `member` in whole blocks: the full blocks
// straight from the caller's bytes, then any remainder as one block padded with zeros.
void write_padded(const PoolState& state, PoolMember& member, uint64_t physical,
                  const uint8_t* data, uint64_t length) {
  const uint64_t block = state.layout.block_size;
  // Splits the length into full blocks and a tail. With a 4096-byte block and length 10000,
  // `whole` is 8192 and goes out directly; the last 1808 bytes are copied into a zeroed 4096-byte
  // block, so 12288 bytes reach the member.
  const uint64_t whole = length - length % block;
  if (whole > 0) member.write(physical, data, whole);
  if (whole < length) {
    // The padded copy holds caller bytes, so it is wiped when the scope ends.
    std::vector<uint8_t> last(block, 0);
    WipeOnExit wipe(last.data(), last.size());
    std::memcpy(last.data(), data + whole, length - whole);
    member.write(physical + whole, last.data(), last.size());
  }
}

// Puts the whole write, unsplit, at the data tail of the file's placement member. This function
// does not move `data_tails` itself. The room check comes before the writable check, so a write
// that cannot fit reports out_of_space even on a read-only pool.
uint64_t write_v1_v2(PoolState& state, std::string_view path, uint64_t offset,
                     std::span<const uint8_t> data) {
  const FileEntry& entry = state.find_entry(path);
  const uint8_t m = entry.metadata.member;
  PoolMember& member = *state.members.at(m);
  const uint64_t tail = state.data_tails.at(m);
  const uint64_t run = round_up_to_block(data.size(), state.layout);
  // The first test keeps the subtraction from wrapping when the tail lies past the member's end.
  // The room is compared against the rounded run, even for v1, which writes only the exact bytes.
  if (member.header.member_size < tail || member.header.member_size - tail < run) {
    throw Error("member is out of data space", ErrorCode::out_of_space);
  }
  if (!state.writable) refuse_read_only();
  try {
    if (state.layout.version == 1) {
      member.write(tail, data.data(), data.size());
    } else {
      write_padded(state, member, tail, data.data(), data.size());
    }
    member.sync();
  } catch (...) {
    state.writable = false;
    throw;
  }
  state.commit_journal_record(
      write_payload_v1(path, offset, tail, static_cast<uint32_t>(data.size())));
  return data.size();
}

// Splits the write greedily across members. With a 4096-byte block, members whose room is 8192 and
// 12288, and a write of 20000 bytes, the first piece is 12288 on member 1. The remaining 7712
// bytes go to member 0, whose planned tail then moves by 8192.
uint64_t write_v3(PoolState& state, std::string_view path, uint64_t offset,
                  std::span<const uint8_t> data) {
  if (!state.writable) refuse_read_only();
  const uint64_t block = state.layout.block_size;
  // Plan on a copy of the tails: each piece goes to the member with the most room.
  std::vector<uint64_t> tails = state.data_tails;
  std::vector<Extent> extents;
  uint64_t remaining = data.size();
  uint64_t logical = offset;
  while (remaining > 0) {
    uint64_t best_room = 0;
    size_t best = 0;
    for (size_t m = 0; m < state.members.size(); ++m) {
      const uint64_t size = state.members[m]->header.member_size;
      // Room counts only whole blocks, and is zero when the tail is at or past the member's end.
      // The strict `>` gives ties to the lowest member index.
      const uint64_t room = size > tails[m] ? (size - tails[m]) / block * block : 0;
      if (room > best_room) {
        best_room = room;
        best = m;
      }
    }
    if (best_room == 0) throw Error("pool is out of data space", ErrorCode::out_of_space);
    // Since `best_room` is a whole number of blocks, only the last piece can end inside a block.
    const uint64_t piece = std::min(best_room, remaining);
    extents.push_back(
        {logical, tails[best], static_cast<uint32_t>(piece), static_cast<uint8_t>(best)});
    tails[best] += round_up_to_block(piece, state.layout);
    logical += piece;
    remaining -= piece;
  }

  const std::vector<uint8_t> payload =
      write_payload_v3(path, offset, static_cast<uint32_t>(data.size()), extents);
  // The record is framed here only to learn its size, so a full journal is refused before any data
  // moves. One block is kept free behind the record.
  const uint64_t record_size =
      frame_journal_record(state.next_sequence, payload, state.layout).size();
  const uint64_t journal_end = state.layout.journal_offset + state.layout.journal_size;
  if (state.journal_position > journal_end ||
      record_size + block > journal_end - state.journal_position) {
    throw Error("metadata journal is full", ErrorCode::full);
  }

  try {
    std::vector<bool> touched(state.members.size(), false);
    for (const Extent& extent : extents) {
      write_padded(state, *state.members[extent.member], extent.physical_offset,
                   data.data() + (extent.logical_offset - offset), extent.length);
      touched[extent.member] = true;
    }
    for (size_t m = 0; m < touched.size(); ++m) {
      if (touched[m]) state.members[m]->sync();
    }
  } catch (...) {
    state.writable = false;
    throw;
  }
  state.commit_journal_record(payload);
  return data.size();
}

}  // namespace

uint64_t write_file_at_tails(PoolState& state, std::string_view path, uint64_t offset,
                             std::span<const uint8_t> data) {
  return state.layout.version <= 2 ? write_v1_v2(state, path, offset, data)
                                   : write_v3(state, path, offset, data);
}

// The 32-bit limit matches the record length fields, which are cast to uint32_t. The offset test
// keeps `offset + size` from wrapping. Both checks run before the lock is taken.
uint64_t Pool::write_file(std::string_view path, uint64_t offset, std::span<const uint8_t> data) {
  if (data.size() > 0xFFFFFFFFu || offset > UINT64_MAX - data.size()) {
    throw Error("write is too large", ErrorCode::invalid_argument);
  }
  std::scoped_lock lock(state->mutex);
  const FileMetadata& metadata = state->find_entry(path).metadata;
  if (metadata.kind == kKindDirectory) {
    throw Error("cannot write a directory", ErrorCode::invalid_argument);
  }
  if ((metadata.attributes & kAttributeReadOnly) != 0) {
    throw Error("file is read-only", ErrorCode::access_denied);
  }
  // An empty write returns only after the lookup and the directory and read-only checks. So it
  // still fails on a missing path, a directory or a read-only file.
  if (data.empty()) return 0;
  if (state->layout.version <= 3) return write_file_at_tails(*state, path, offset, data);
  return write_file_copy_on_write(*state, path, offset, data);
}

}  // namespace korven
