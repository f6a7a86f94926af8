// Copy-on-write writes of v4 to v6 pools. A write never changes a live data block or a live
// checksum page: each chunk's whole blocks are read, patched with the new bytes and written to
// fresh space, with new v6 checksum pages on the inactive copies, and the chunk's journal
// record, committed only after everything is flushed, switches the file to them. A crash
// before that record leaves the file as it was.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/crc64.h"
#include "common/le.h"
#include "common/wipe.h"
#include "engine/error.h"
#include "engine/files/file_write.h"
#include "engine/files/system_time.h"
#include "engine/journal/journal_ops.h"
#include "engine/journal/journal_record.h"
#include "engine/member/pool_member.h"
#include "engine/space/data_checksum.h"
#include "engine/space/write_allocation.h"
#include "platform/process.h"

namespace korven {
namespace {

constexpr uint64_t kMaxChunk = 0x400000;        // 4 MiB of caller data per record
constexpr uint64_t kFragmentedChunk = 0x40000;  // after a write needed too many extents
constexpr int kTornPageExitCode = 87;

// Fault injection: the first v6 checksum-page write of the process stores only half a page
// and ends the process, to test recovery from a torn page. Read for every chunk, so a test
// may set the variable after the process has already written.
bool tear_checksum_page_requested() {
  const std::optional<std::string> value = platform::get_env("KORVEN_TEST_V6_TEAR_CHECKSUM_PAGE");
  return value && *value == "1";
}
std::atomic<bool> checksum_page_torn{false};

// Writes a chunk's data, v5 table entries or v6 pages, and flushes every member touched. Any
// failure leaves the pool read-only: the chunk's record is never written, so what was
// written is unreferenced.
void write_chunk_blocks(PoolState& state, const std::vector<Extent>& extents,
                        const std::vector<uint8_t>& buffer, uint64_t aligned_start,
                        const std::vector<ChecksumPageUpdate>& pages) {
  try {
    std::vector<bool> touched(state.members.size(), false);
    for (const Extent& extent : extents) {
      PoolMember& member = *state.members.at(extent.member);
      const uint8_t* data = buffer.data() + (extent.logical_offset - aligned_start);
      member.write(extent.physical_offset, data, extent.length);
      touched[extent.member] = true;
      if (state.layout.version == 5) {
        // v5 updates its table in place: the entries of fresh blocks belong to no live data.
        std::vector<uint8_t> entries(extent.length / kChecksumBlockSize * 8);
        for (uint64_t k = 0; k * kChecksumBlockSize < extent.length; ++k) {
          put_u64(entries.data(), k * 8, crc64(data + k * kChecksumBlockSize, kChecksumBlockSize));
        }
        member.write(v5_checksum_entry_offset(member.header.member_size, extent.physical_offset),
                     entries.data(), entries.size());
      }
    }
    const bool tear = !pages.empty() && tear_checksum_page_requested();
    for (const ChecksumPageUpdate& page : pages) {
      PoolMember& member = *state.members.at(page.member);
      const uint64_t at = v6_checksum_page_offset(member.header.member_size, page.group, page.page);
      if (tear && !checksum_page_torn.exchange(true)) {
        member.write(at, page.bytes.data(), page.bytes.size() / 2);
        member.sync();
        platform::exit_immediately(kTornPageExitCode);
      }
      member.write(at, page.bytes.data(), page.bytes.size());
      touched[page.member] = true;
    }
    for (size_t m = 0; m < touched.size(); ++m) {
      if (touched[m]) state.members[m]->sync();
    }
  } catch (...) {
    state.writable = false;
    throw;
  }
}

// Writes and commits one chunk of `chunk_length` bytes from `source` at `chunk_offset`, and
// returns the length committed, which may be smaller: space problems halve the chunk.
uint64_t write_chunk(PoolState& state, std::string_view path, uint64_t chunk_offset,
                     uint64_t chunk_length, const uint8_t* source) {
  const bool v6 = state.layout.version == 6;
  const uint64_t block = state.layout.block_size;
  bool checkpoint_taken = false;
  for (;;) {
    const uint64_t limit = UINT64_MAX - block + 1;  // 2^64 - block
    if (chunk_offset > limit || chunk_length > limit - chunk_offset) {
      throw Error("write offset is too large", ErrorCode::invalid_argument);
    }
    const FileEntry& entry = state.find_entry(path);
    const uint64_t current_size = entry.metadata.size;
    const uint64_t aligned_start = chunk_offset - chunk_offset % block;
    const uint64_t aligned_length =
        round_up_to_block(chunk_offset + chunk_length, state.layout) - aligned_start;
    const uint64_t head = chunk_offset - aligned_start;

    std::vector<uint8_t> buffer(aligned_length, 0);
    WipeOnExit wipe(buffer.data(), buffer.size());
    state.read_file_range(entry, aligned_start, buffer);
    std::memcpy(buffer.data() + head, source, chunk_length);

    std::vector<Extent> extents;
    try {
      extents = allocate_write_extents(state, entry, aligned_start,
                                       static_cast<uint32_t>(aligned_length));
    } catch (const Error& e) {
      if (v6 && e.code == ErrorCode::out_of_space && !checkpoint_taken) {
        checkpoint_taken = true;
        // The checkpoint releases space the previous checkpoint pinned.
        state.take_write_path_checkpoint();
        continue;
      }
      if (chunk_length < 2) throw;
      if (e.code == ErrorCode::out_of_space) {
        chunk_length /= 2;
        continue;
      }
      if (e.code == ErrorCode::full) {
        chunk_length = std::min(chunk_length / 2, kFragmentedChunk);
        continue;
      }
      throw;
    }

    std::vector<ChecksumPageUpdate> pages;
    if (v6) {
      pages = build_v6_checksum_pages(state, extents, buffer, aligned_start);
      state.ensure_pages_not_in_checkpoint(pages);
    }
    CopyOnWriteRecord record;
    record.path = path;
    record.file_offset = aligned_start;
    record.total_length = static_cast<uint32_t>(aligned_length);
    record.new_size = std::max(chunk_offset + chunk_length, current_size);
    record.extents = std::move(extents);
    if (v6) {
      for (const ChecksumPageUpdate& page : pages) {
        record.roots.push_back({page.member, page.group, page.page, page.page_crc});
      }
      record.time = current_filetime();
    }
    const std::vector<uint8_t> payload = write_payload_cow(state.layout, record);
    // Framed before any data moves, so a record that cannot fit one block is refused first.
    std::vector<uint8_t> framed = frame_journal_record(state.next_sequence, payload, state.layout);
    state.checkpoint_if_journal_half_full();

    write_chunk_blocks(state, record.extents, buffer, aligned_start, pages);
    state.commit_framed_journal_record(payload, std::move(framed));
    return chunk_length;
  }
}

}  // namespace

uint64_t write_file_copy_on_write(PoolState& state, std::string_view path, uint64_t offset,
                                  std::span<const uint8_t> data) {
  if (!state.writable) {
    throw Error("pool is read-only after a failed write", ErrorCode::read_only);
  }
  uint64_t done = 0;
  while (done < data.size()) {
    const uint64_t chunk_length = std::min<uint64_t>(data.size() - done, kMaxChunk);
    try {
      done += write_chunk(state, path, offset + done, chunk_length, data.data() + done);
    } catch (const Error& e) {
      // Chunks already committed stay committed; a later chunk that finds no space or room
      // ends the call with what was written, as long as nothing has failed for good.
      if (done > 0 && state.writable &&
          (e.code == ErrorCode::full || e.code == ErrorCode::out_of_space)) {
        return done;
      }
      throw;
    }
  }
  return done;
}

}  // namespace korven
