/*
 * Writes a member's header as two identical pages and, for one image path, opens the image just
 * long enough to report whether its v6 header is encrypted.
 */
#include "engine/member/member_header_io.h"

#include <memory>

#include "engine/member/disk_image.h"
#include "engine/member/member_header_page.h"

namespace korven {
namespace fmt = member_header_format;

void write_member_header(PoolMember& member, const MemberHeader& header, const FormatLayout& layout,
                         ByteSpan header_key) {
  // The page is built before any write, so a refusal from the builder leaves the member untouched.
  const MemberHeaderPage page = build_member_header_page(header, layout, header_key);
  member.write(fmt::kCopyAOffset, page.data(), page.size());
  member.write(fmt::kCopyBOffset, page.data(), page.size());
  // No sync separates the two copies. read_header uses whichever copy is valid, so a torn write of
  // one can leave the other usable.
  member.sync();
}

bool member_image_is_encrypted(const std::u16string& path) {
  // The member is built with test hooks off and is destroyed on return, which closes the image.
  PoolMember member(std::make_unique<DiskImage>(path, false, true), false);
  member.read_header(layout_v6);
  return member.header.encrypted;
}

}  // namespace korven
