// Reading a member's header copies and checking its MAC.
#include <cstring>

#include "crypto/constant_time.h"
#include "engine/error.h"
#include "engine/member/member_header_page.h"
#include "engine/member/pool_member.h"

namespace korven {
namespace fmt = member_header_format;

// Both copies are read before either is judged. Reads below 8192 bypass the cipher, so they come
// back as stored even on an unlocked member.
void PoolMember::read_header(const FormatLayout& layout) {
  MemberHeaderPage a{};
  MemberHeaderPage b{};
  read(fmt::kCopyAOffset, a.data(), a.size());
  read(fmt::kCopyBOffset, b.data(), b.size());
  const bool a_valid = member_header_copy_valid(a, layout);
  const bool b_valid = member_header_copy_valid(b, layout);

  if (!a_valid && !b_valid) {
    // The earlier-layout test runs only when neither copy is valid and the layout is v6. It only
    // chooses which message to throw.
    if (layout.version == 6 &&
        (is_earlier_v6_member_layout(a, layout) || is_earlier_v6_member_layout(b, layout))) {
      throw Error("unsupported earlier v6 member layout", ErrorCode::corrupt);
    }
    throw Error("member has no valid pool header", ErrorCode::corrupt);
  }
  // Two valid copies must be identical. One valid copy alone is enough, so the member still opens
  // when the other is damaged.
  if (a_valid && b_valid && a != b) {
    throw Error("member header copies disagree", ErrorCode::corrupt);
  }
  const MemberHeaderPage& chosen = a_valid ? a : b;

  // Decoding and the size check work on a copy. header and raw_header change only after both pass.
  MemberHeader decoded = header;
  decode_member_header(chosen, layout, decoded);
  check_member_size(decoded, layout, device->size());
  raw_header.assign(chosen.begin(), chosen.end());
  header = std::move(decoded);
}

void PoolMember::verify_header_mac(ByteSpan header_key) {
  // A raw_header of exactly one page shows read_header succeeded on this member.
  if (!header.encrypted || raw_header.size() != fmt::kPageSize) {
    throw Error("encrypted member header missing", ErrorCode::corrupt);
  }
  MemberHeaderPage page;
  std::memcpy(page.data(), raw_header.data(), page.size());
  const auto expected = member_header_mac(page, header_key);
  // The MAC is recomputed from the kept copy with checksum and MAC zeroed, then compared in
  // constant time with the stored field.
  if (!constant_time_equal(ByteSpan(expected),
                           ByteSpan(page.data() + fmt::kMacOffset, fmt::kMacSize))) {
    throw Error("invalid pool password or encrypted header", ErrorCode::access_denied);
  }
}

}  // namespace korven
