#ifndef KORVEN_ENGINE_MEMBER_MEMBER_HEADER_H_
#define KORVEN_ENGINE_MEMBER_MEMBER_HEADER_H_

#include <array>
#include <cstdint>
#include <vector>

namespace korven {

using MemberId = std::array<uint8_t, 16>;

// One member of a v3+ pool as every member's header lists it, in slot order.
struct ManifestEntry {
  MemberId member_id{};
  uint64_t size = 0;  // bytes

  bool operator==(const ManifestEntry&) const = default;
};

// What a member header says, in memory. The on-disk page is built and read by
// member_header_page.h; which fields a version stores is stated there.
struct MemberHeader {
  std::array<uint8_t, 16> pool_id{};    // equal on every member of a pool
  MemberId member_id{};                 // unique within the pool
  uint8_t member_index = 0;             // slot, 0-based
  uint64_t member_size = 0;             // bytes
  uint8_t member_count = 0;             // v3 on
  std::vector<ManifestEntry> manifest;  // v3 on, one entry per slot
  bool encrypted = false;               // v6 only
  std::array<uint8_t, 32> kdf_salt{};   // encrypted v6 only
  uint32_t kdf_iterations = 0;          // encrypted v6 only

  bool operator==(const MemberHeader&) const = default;
};

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_MEMBER_HEADER_H_
