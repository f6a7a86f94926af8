#ifndef KORVEN_ENGINE_MEMBER_MEMBER_HEADER_IO_H_
#define KORVEN_ENGINE_MEMBER_MEMBER_HEADER_IO_H_

#include <string>

#include "crypto/byte_span.h"
#include "engine/layout/format_layout.h"
#include "engine/member/member_header.h"
#include "engine/member/pool_member.h"

namespace korven {

// Builds the header page of `header` for `layout` (build_member_header_page) and writes it
// through `member` as copy A at offset 0, then copy B at 4096, then makes both durable with one
// sync. `header_key` is the 32-byte header MAC key, used only for an encrypted header and may
// be empty otherwise. Throws the refusals of build_member_header_page before anything is
// written; member I/O failures propagate.
void write_member_header(PoolMember& member, const MemberHeader& header, const FormatLayout& layout,
                         ByteSpan header_key);

// Returns whether the v6 member image at `path` says it is encrypted. Opens the image
// read-only and exclusively, reads its header with layout_v6 and every rule of
// PoolMember::read_header (manifest and file size included), and closes it before returning.
// Never writes. Open failures (Error io) and header failures (Error corrupt) propagate.
bool member_image_is_encrypted(const std::u16string& path);

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_MEMBER_HEADER_IO_H_
