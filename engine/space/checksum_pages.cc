// Building the v6 checksum pages of a write, and whether a checksum group covers any data.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "common/crc64.h"
#include "common/le.h"
#include "engine/error.h"
#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"
#include "engine/space/data_checksum.h"

namespace korven {

// Checksum areas sit at the end of the member. For v5 this is one 8-byte entry per data block,
// with the table rounded up to whole kChecksumBlockSize units. For v6 it is two pages for every
// group of kChecksumGroupBlocks blocks, rounding the group count up, so a single block past a full
// group still reserves two pages.
uint64_t checksum_area_start(uint32_t version, uint64_t member_size) {
  const uint64_t blocks = data_block_count(version, member_size);
  if (version == 5) {
    return member_size -
           (blocks * 8 + kChecksumBlockSize - 1) / kChecksumBlockSize * kChecksumBlockSize;
  }
  return member_size -
         (blocks + kChecksumGroupBlocks - 1) / kChecksumGroupBlocks * 2 * kChecksumPageSize;
}

// Groups follow each other in order, each as page 0 then page 1, so page 1 of group g begins (2g +
// 1) pages past the area start.
uint64_t v6_checksum_page_offset(uint64_t member_size, uint64_t group, uint8_t page) {
  return checksum_area_start(6, member_size) + group * 2 * kChecksumPageSize +
         uint64_t{page} * kChecksumPageSize;
}

uint64_t v5_checksum_entry_offset(uint64_t member_size, uint64_t physical) {
  return checksum_area_start(5, member_size) + data_block_index(physical) * 8;
}

std::vector<ChecksumPageUpdate> build_v6_checksum_pages(const PoolState& state,
                                                        const std::vector<Extent>& extents,
                                                        std::span<const uint8_t> buffer,
                                                        uint64_t buffer_offset) {
  // Keyed by (member, group), so each touched page is built once per write and the result comes
  // out in that order.
  std::map<std::pair<uint8_t, uint64_t>, ChecksumPageUpdate> pages;
  for (const Extent& extent : extents) {
    // Steps one data block at a time; the extent lengths are block multiples, so no partial block
    // is summed.
    for (uint64_t o = 0; o < extent.length; o += kChecksumBlockSize) {
      const uint64_t physical = extent.physical_offset + o;
      const uint64_t block = data_block_index(physical);
      const uint64_t group = block / kChecksumGroupBlocks;
      auto [it, fresh] = pages.try_emplace({extent.member, group});
      ChecksumPageUpdate& update = it->second;
      // On first touch, a group with a live root starts from a copy of its active page; a new
      // group keeps the zeroed bytes and page 0.
      if (fresh) {
        update.member = extent.member;
        update.group = group;
        const auto& roots = state.checksum_roots.at(extent.member);
        const auto root = roots.find(group);
        if (root != roots.end()) {
          PoolMember& member = *state.members.at(extent.member);
          member.read(v6_checksum_page_offset(member.header.member_size, group, root->second.page),
                      update.bytes.data(), kChecksumPageSize);
          // The write targets the other page, so the active page stays intact until the root
          // switches to the new one.
          update.page = static_cast<uint8_t>(1 - root->second.page);
          // A damaged active page is only tolerated when no extent reaches its group; the copy is
          // then replaced by zeros.
          if (crc64(update.bytes.data(), kChecksumPageSize) != root->second.page_crc) {
            if (state.checksum_group_has_data(extent.member, group)) {
              throw Error("v6 active checksum page is damaged on member " +
                              std::to_string(extent.member) + " group " + std::to_string(group),
                          ErrorCode::corrupt);
            }
            update.bytes.fill(0);
          }
        }
      }
      // The block's file offset minus buffer_offset gives its index in the buffer.
      const uint8_t* data = buffer.data() + (extent.logical_offset + o - buffer_offset);
      put_u64(update.bytes.data(), (block % kChecksumGroupBlocks) * 8,
              crc64(data, kChecksumBlockSize));
    }
  }
  // Tested once every page is built; the limit itself is already refused.
  if (pages.size() >= kMaxChecksumGroupsPerWrite) {
    throw Error("v6 write touches too many checksum groups", ErrorCode::full);
  }
  std::vector<ChecksumPageUpdate> updates;
  updates.reserve(pages.size());
  for (auto& [key, update] : pages) {
    // The CRC is taken only after every written block's entry is in place.
    update.page_crc = crc64(update.bytes.data(), kChecksumPageSize);
    updates.push_back(std::move(update));
  }
  return updates;
}

// Scans every extent of every file, so the cost grows with the total extent count.
bool PoolState::checksum_group_has_data(uint8_t member, uint64_t group) const {
  const uint64_t group_bytes = kChecksumGroupBlocks * kChecksumBlockSize;
  const uint64_t start = kChecksumDataOffset + group * group_bytes;
  // The group's byte span is clipped to the data area end, because the last group may be partly
  // beyond it.
  const uint64_t end = std::min(
      data_area_end(layout.version, members.at(member)->header.member_size), start + group_bytes);
  for (const auto& [path, entry] : files) {
    for (const auto& [offset, extent] : entry.extent_map) {
      if (extent.member != member) continue;
      // Rounding up makes a partly filled last block count as covered.
      const uint64_t run_end = round_up_to_block(extent.physical_offset + extent.length, layout);
      if (extent.physical_offset < end && run_end > start) return true;
    }
  }
  return false;
}

}  // namespace korven
