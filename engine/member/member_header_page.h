#ifndef KORVEN_ENGINE_MEMBER_MEMBER_HEADER_PAGE_H_
#define KORVEN_ENGINE_MEMBER_MEMBER_HEADER_PAGE_H_

#include <array>
#include <cstdint>

#include "crypto/byte_span.h"
#include "crypto/hmac.h"
#include "engine/layout/format_layout.h"
#include "engine/layout/member_header_format.h"
#include "engine/member/member_header.h"

namespace korven {

// One 4096-byte copy of a member header as stored on the member.
using MemberHeaderPage = std::array<uint8_t, member_header_format::kPageSize>;

// Returns the FNV-1a-32 checksum a page of `version` stores at offset 56: over bytes 0 to 55
// for v1 and v2; over the whole page with bytes 56 to 59 taken as zero from v3 on (so an
// encrypted v6 page's MAC is covered).
uint32_t member_header_checksum(const MemberHeaderPage& page, uint32_t version);

// Returns the HMAC-SHA256 of `page` under `header_key`, over the whole page with the checksum
// (56 to 59) and the MAC field (548 to 579) taken as zero. The salt and iteration count are
// covered, the checksum is not. Throws as hmac_sha256.
std::array<uint8_t, kHmacSha256Size> member_header_mac(const MemberHeaderPage& page,
                                                       ByteSpan header_key);

// Returns the page of `header` laid out for `layout`, checksum and (when encrypted) MAC in
// place. In v1 and v2 only the identities, the slot and the size are stored. From v3 on:
// throws Error invalid_argument "invalid v3 member manifest" unless member_count is 1 (v6) or
// 2 (v3 to v5) up to 16, the manifest has member_count entries and member_index is below it;
// with `encrypted` set, throws Error invalid_argument "invalid encrypted header parameters"
// unless the layout is v6, `header_key` is 32 bytes, kdf_iterations lies from 100000 to
// 10000000 and the salt is not all zero. `header_key` is read only for an encrypted header.
MemberHeaderPage build_member_header_page(const MemberHeader& header, const FormatLayout& layout,
                                          ByteSpan header_key);

// Returns whether one copy is a valid header of `layout`: magic, version, then for v1 and v2
// the slot (0 or 1) and the short checksum; for v6 the flags byte (2 or 3) and, when
// encrypted, the iteration range and a non-zero salt; from v3 on the member count and slot,
// then the whole-page checksum. Neither the MAC nor the manifest sizes are looked at.
bool member_header_copy_valid(const MemberHeaderPage& copy, const FormatLayout& layout);

// Returns whether `copy` is an intact v6 page of the earlier layout, whose flags byte is neither
// 2 nor 3: magic of `layout`, version 6 and a matching whole-page checksum. Asked only when
// neither copy is valid, to choose the message: such a member is refused as "unsupported
// earlier v6 member layout" instead of "member has no valid pool header".
bool is_earlier_v6_member_layout(const MemberHeaderPage& copy, const FormatLayout& layout);

// Takes the fields of a valid copy into `header`: identities, slot and size in every version;
// from v3 on the member count and the manifest, rebuilt in slot order; in v6 the encryption
// flag and, when set, the salt and iteration count (cleared otherwise). Fields a version does
// not store are left as they are.
// Requires: member_header_copy_valid(copy, layout).
// Throws Error corrupt "invalid member size in manifest" for an entry below the version's
// minimum or off the block size, "duplicate member identity in manifest" for a repeated id,
// "member does not match manifest" when this slot's entry is not this member and its size.
// `header` is unchanged when it throws.
void decode_member_header(const MemberHeaderPage& copy, const FormatLayout& layout,
                          MemberHeader& header);

// Throws Error corrupt "member size does not match header" unless `header.member_size` is at
// least the version's minimum, equals `device_size` and, from v2 on, is a multiple of the
// layout's block size.
void check_member_size(const MemberHeader& header, const FormatLayout& layout,
                       uint64_t device_size);

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_MEMBER_HEADER_PAGE_H_
