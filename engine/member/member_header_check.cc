// Checksum and per-copy validity of member header pages.
#include <algorithm>
#include <cstring>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/member/member_header_page.h"

namespace korven {
namespace fmt = member_header_format;

namespace {

// Compares kMagicSize bytes at the magic offset with the layout's magic. A page of another format
// fails here before any other field is read.
bool magic_matches(const MemberHeaderPage& copy, const FormatLayout& layout) {
  return std::memcmp(copy.data() + fmt::kMagicOffset, layout.magic.data(), fmt::kMagicSize) == 0;
}

// Hashes the page in three runs chained through the FNV state: the bytes before the checksum
// field, zeros of the field's size in its place, then the rest. That equals hashing the page with
// the field zeroed, without copying 4096 bytes, so the stored value never feeds its own checksum.
uint32_t whole_page_checksum(const MemberHeaderPage& page) {
  static constexpr uint8_t kZeroField[fmt::kChecksumSize] = {};
  uint32_t hash = fnv1a_32(page.data(), fmt::kChecksumOffset);
  hash = fnv1a_32(kZeroField, sizeof kZeroField, hash);
  const size_t rest = fmt::kChecksumOffset + fmt::kChecksumSize;
  return fnv1a_32(page.data() + rest, page.size() - rest, hash);
}

bool checksum_matches(const MemberHeaderPage& page, uint32_t version) {
  return member_header_checksum(page, version) == get_u32(page.data(), fmt::kChecksumOffset);
}

}  // namespace

uint32_t member_header_checksum(const MemberHeaderPage& page, uint32_t version) {
  if (version <= 2) return fnv1a_32(page.data(), fmt::kShortChecksumLength);
  return whole_page_checksum(page);
}

bool member_header_copy_valid(const MemberHeaderPage& copy, const FormatLayout& layout) {
  const uint8_t* p = copy.data();
  if (!magic_matches(copy, layout)) return false;
  if (get_u32(p, fmt::kVersionOffset) != layout.version) return false;
  const uint8_t index = get_u8(p, fmt::kIndexOffset);
  // v1 and v2 have no count or flags field, so only the slot is bounded here. Index 2 or above is
  // refused.
  if (layout.version <= 2) return index <= 1 && checksum_matches(copy, layout.version);

  if (layout.version == 6) {
    const uint8_t flags = get_u8(p, fmt::kFlagsOffset);
    if (flags != fmt::kFlagsPlain && flags != fmt::kFlagsEncrypted) return false;
    if (flags == fmt::kFlagsEncrypted) {
      const uint32_t iterations = get_u32(p, fmt::kIterationsOffset);
      if (iterations < fmt::kMinKdfIterations || iterations > fmt::kMaxKdfIterations) return false;
      const uint8_t* salt = p + fmt::kSaltOffset;
      if (std::all_of(salt, salt + fmt::kSaltSize, [](uint8_t b) { return b == 0; })) return false;
    }
  }
  const uint8_t count = get_u8(p, fmt::kCountOffset);
  // A v6 pool may hold one member, while v3 to v5 need two. Count 1 with index 0 passes for v6 and
  // is refused for v5.
  const uint8_t min_count = layout.version == 6 ? 1 : 2;
  if (count < min_count || count > fmt::kMaxMembers || index >= count) return false;
  return checksum_matches(copy, layout.version);
}

// Reads the version from the page, not from the layout, and requires a matching whole-page
// checksum. So only an intact page whose flags byte lies outside the two accepted values counts,
// and random bytes do not.
bool is_earlier_v6_member_layout(const MemberHeaderPage& copy, const FormatLayout& layout) {
  const uint8_t flags = get_u8(copy.data(), fmt::kFlagsOffset);
  return get_u32(copy.data(), fmt::kVersionOffset) == 6 && flags != fmt::kFlagsPlain &&
         flags != fmt::kFlagsEncrypted && magic_matches(copy, layout) &&
         whole_page_checksum(copy) == get_u32(copy.data(), fmt::kChecksumOffset);
}

}  // namespace korven
