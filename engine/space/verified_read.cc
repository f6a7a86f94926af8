// Reads of v5 and v6 data blocks checked against their CRC-64/XZ. Without a bad-block list the
// first failure throws; scrub passes a list and gets every bad block instead.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/crc64.h"
#include "common/le.h"
#include "engine/error.h"
#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"
#include "engine/space/data_checksum.h"

namespace korven {
namespace {

bool valid_length(std::span<uint8_t> destination) {
  return !destination.empty() && destination.size() % kChecksumBlockSize == 0;
}

std::string mismatch(uint32_t version, uint8_t member, uint64_t physical) {
  return "v" + std::to_string(version) + " data checksum mismatch on member " +
         std::to_string(member) + " at physical offset " + std::to_string(physical);
}

constexpr uint64_t kEntriesPerTablePage = kChecksumPageSize / 8;

// The groups whose pages one member read fetches at most: as many as the kept run holds.
constexpr uint64_t kStreamGroups = ChecksumPageCache::kMaxRunPages / 2;

// Checks blocks [first, first + count) of a v5 read of `data` at `physical` against
// `entries`, the table entries of those blocks.
void check_v5_blocks(uint8_t member_index, uint64_t physical, std::span<const uint8_t> data,
                     const uint8_t* entries, uint64_t first, uint64_t count,
                     std::vector<uint64_t>* bad_blocks) {
  for (uint64_t k = first; k < first + count; ++k) {
    const uint8_t* block = data.data() + k * kChecksumBlockSize;
    if (crc64(block, kChecksumBlockSize) == get_u64(entries, (k - first) * 8)) continue;
    if (bad_blocks == nullptr) {
      throw Error(mismatch(5, member_index, physical + k * kChecksumBlockSize), ErrorCode::corrupt);
    }
    bad_blocks->push_back(k);
  }
}

}  // namespace

void PoolState::read_verified_v6(uint8_t member_index, uint64_t physical,
                                 std::span<uint8_t> destination,
                                 std::vector<uint64_t>* bad_blocks) const {
  if (!valid_length(destination)) {
    throw Error("invalid v6 checksum read length", ErrorCode::invalid_argument);
  }
  PoolMember& member = *members.at(member_index);
  const auto& roots = checksum_roots.at(member_index);
  const uint64_t member_size = member.header.member_size;
  const uint64_t total_blocks = destination.size() / kChecksumBlockSize;
  const uint64_t last_group =
      (data_block_index(physical) + total_blocks - 1) / kChecksumGroupBlocks;
  const uint64_t member_groups =
      (data_block_count(6, member_size) + kChecksumGroupBlocks - 1) / kChecksumGroupBlocks;
  // A read that starts where the last one ended is taken for a stream: the system is told, and
  // the pages of the groups ahead are fetched with those this read needs.
  const bool stream = checksum_page_cache.continues_read(member, physical);
  if (stream) member.device->hint_sequential();
  for (uint64_t done = 0; done < total_blocks;) {
    const uint64_t block = data_block_index(physical) + done;
    const uint64_t group = block / kChecksumGroupBlocks;
    const uint64_t first_entry = block % kChecksumGroupBlocks;
    // A batch never crosses a group, so it needs exactly one page.
    const uint64_t count = std::min(kChecksumGroupBlocks - first_entry, total_blocks - done);

    const uint8_t* entries = nullptr;
    const auto root = roots.find(group);
    if (root != roots.end()) {
      const uint64_t page_at = v6_checksum_page_offset(member_size, group, root->second.page);
      const uint64_t page_crc = root->second.page_crc;
      entries = checksum_page_cache.find(member, page_at, page_crc);
      if (entries == nullptr) {
        // The pages of consecutive groups lie side by side in the checksum area: one member
        // read fetches the active page of this group and both pages of the groups after it,
        // as far as this read reaches or, in a stream, further.
        const uint64_t wanted = stream ? kStreamGroups : last_group - group + 1;
        const uint64_t groups =
            group < member_groups ? std::min({wanted, member_groups - group, kStreamGroups}) : 1;
        const uint64_t run_end =
            v6_checksum_page_offset(member_size, group + groups - 1, 1) + kChecksumPageSize;
        const uint64_t pages = (run_end - page_at) / kChecksumPageSize;
        member.read(page_at, checksum_page_cache.run_buffer(pages), run_end - page_at);
        checksum_page_cache.keep_run(member, page_at, pages);
        entries = checksum_page_cache.find(member, page_at, page_crc);
      }
    }
    if (entries == nullptr) {
      if (bad_blocks == nullptr) {
        throw Error("v6 checksum page is missing or damaged on member " +
                        std::to_string(member_index) + " group " + std::to_string(group),
                    ErrorCode::corrupt);
      }
      for (uint64_t k = 0; k < count; ++k) bad_blocks->push_back(done + k);
      done += count;
      continue;
    }

    uint8_t* target = destination.data() + done * kChecksumBlockSize;
    const uint64_t at = physical + done * kChecksumBlockSize;
    member.read(at, target, count * kChecksumBlockSize);
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t expected = get_u64(entries, (first_entry + k) * 8);
      if (crc64(target + k * kChecksumBlockSize, kChecksumBlockSize) == expected) continue;
      if (bad_blocks == nullptr) {
        throw Error(mismatch(6, member_index, at + k * kChecksumBlockSize), ErrorCode::corrupt);
      }
      bad_blocks->push_back(done + k);
    }
    done += count;
  }
  checksum_page_cache.note_read_end(member, physical + destination.size());
}

void PoolState::read_verified_v5(uint8_t member_index, uint64_t physical,
                                 std::span<uint8_t> destination,
                                 std::vector<uint64_t>* bad_blocks) const {
  if (!valid_length(destination)) {
    throw Error("invalid v5 checksum read length", ErrorCode::invalid_argument);
  }
  PoolMember& member = *members.at(member_index);
  const uint64_t blocks = destination.size() / kChecksumBlockSize;
  member.read(physical, destination.data(), destination.size());
  const uint64_t first_block = data_block_index(physical);
  if (bad_blocks != nullptr) {
    // Scrub reads exactly the entries of its blocks, always from the member.
    std::vector<uint8_t> table(blocks * 8);
    member.read(v5_checksum_entry_offset(member.header.member_size, physical), table.data(),
                table.size());
    check_v5_blocks(member_index, physical, destination, table.data(), 0, blocks, bad_blocks);
    return;
  }
  // The entries of 512 blocks fill one 4096-byte table page; a read needs one or two pages.
  const uint64_t table_start = checksum_area_start(5, member.header.member_size);
  std::array<uint8_t, kChecksumPageSize> page;
  for (uint64_t done = 0; done < blocks;) {
    const uint64_t block = first_block + done;
    const uint64_t first_entry = block % kEntriesPerTablePage;
    const uint64_t count = std::min(kEntriesPerTablePage - first_entry, blocks - done);
    const uint64_t page_at = table_start + block / kEntriesPerTablePage * kChecksumPageSize;
    const uint8_t* entries = checksum_page_cache.find(member, page_at, 0);
    if (entries == nullptr) {
      member.read(page_at, page.data(), page.size());
      checksum_page_cache.keep(member, page_at, 0, page.data());
      entries = page.data();
    }
    check_v5_blocks(member_index, physical, destination, entries + first_entry * 8, done, count,
                    nullptr);
    done += count;
  }
}

}  // namespace korven
