// Reads of v5 and v6 data blocks checked against their CRC-64/XZ. Without a bad-block list the
// first failure throws; scrub passes a list and gets every bad block instead.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/crc64.h"
#include "common/le.h"
#include "engine/error.h"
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

}  // namespace

void PoolState::read_verified_v6(uint8_t member_index, uint64_t physical,
                                 std::span<uint8_t> destination,
                                 std::vector<uint64_t>* bad_blocks) const {
  if (!valid_length(destination)) {
    throw Error("invalid v6 checksum read length", ErrorCode::invalid_argument);
  }
  PoolMember& member = *members.at(member_index);
  const auto& roots = checksum_roots.at(member_index);
  const uint64_t total_blocks = destination.size() / kChecksumBlockSize;
  std::array<uint8_t, kChecksumPageSize> page;
  for (uint64_t done = 0; done < total_blocks;) {
    const uint64_t block = data_block_index(physical) + done;
    const uint64_t group = block / kChecksumGroupBlocks;
    const uint64_t first_entry = block % kChecksumGroupBlocks;
    // A batch never crosses a group, so it needs exactly one page.
    const uint64_t count = std::min(kChecksumGroupBlocks - first_entry, total_blocks - done);

    bool page_ok = false;
    const auto root = roots.find(group);
    if (root != roots.end()) {
      member.read(v6_checksum_page_offset(member.header.member_size, group, root->second.page),
                  page.data(), page.size());
      page_ok = crc64(page.data(), page.size()) == root->second.page_crc;
    }
    if (!page_ok) {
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
      const uint64_t expected = get_u64(page.data(), (first_entry + k) * 8);
      if (crc64(target + k * kChecksumBlockSize, kChecksumBlockSize) == expected) continue;
      if (bad_blocks == nullptr) {
        throw Error(mismatch(6, member_index, at + k * kChecksumBlockSize), ErrorCode::corrupt);
      }
      bad_blocks->push_back(done + k);
    }
    done += count;
  }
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
  std::vector<uint8_t> table(blocks * 8);
  member.read(v5_checksum_entry_offset(member.header.member_size, physical), table.data(),
              table.size());
  for (uint64_t k = 0; k < blocks; ++k) {
    const uint8_t* block = destination.data() + k * kChecksumBlockSize;
    if (crc64(block, kChecksumBlockSize) == get_u64(table.data(), k * 8)) continue;
    if (bad_blocks == nullptr) {
      throw Error(mismatch(5, member_index, physical + k * kChecksumBlockSize), ErrorCode::corrupt);
    }
    bad_blocks->push_back(k);
  }
}

}  // namespace korven
