// Taking a member header's fields from a valid page, with the manifest and size rules.
#include <algorithm>
#include <cstring>

#include "common/le.h"
#include "engine/error.h"
#include "engine/member/member_header_page.h"

namespace korven {
namespace fmt = member_header_format;

namespace {

// Copies exactly N bytes, the size of the destination array, so the field's type fixes how much is
// read from `offset`.
template <size_t N>
void take(std::array<uint8_t, N>& out, const uint8_t* page, size_t offset) {
  std::memcpy(out.data(), page + offset, N);
}

}  // namespace

void decode_member_header(const MemberHeaderPage& copy, const FormatLayout& layout,
                          MemberHeader& header) {
  const uint8_t* p = copy.data();
  // Fields are decoded into a copy and assigned only at the end, so a refuse_corrupt throw leaves
  // the caller's header as it was.
  MemberHeader out = header;
  take(out.pool_id, p, fmt::kPoolIdOffset);
  take(out.member_id, p, fmt::kMemberIdOffset);
  out.member_index = get_u8(p, fmt::kIndexOffset);
  out.member_size = get_u64(p, fmt::kMemberSizeOffset);

  // v1 and v2 stop after identities, slot and size. Count, manifest and encryption fields keep
  // whatever `header` held.
  if (layout.version >= 3) {
    out.encrypted = layout.version == 6 && get_u8(p, fmt::kFlagsOffset) == fmt::kFlagsEncrypted;
    // Cleared first, so a header reused from an encrypted member keeps no stale salt or iteration
    // count when this page is plain.
    out.kdf_salt = {};
    out.kdf_iterations = 0;
    if (out.encrypted) {
      take(out.kdf_salt, p, fmt::kSaltOffset);
      out.kdf_iterations = get_u32(p, fmt::kIterationsOffset);
    }

    out.member_count = get_u8(p, fmt::kCountOffset);
    out.manifest.clear();
    const uint64_t minimum = minimum_manifest_entry_size(layout.version);
    // The precondition bounds the count by kMaxMembers, so at most that many entries are read.
    // Entry i starts at kManifestOffset plus i entry sizes.
    for (unsigned i = 0; i < out.member_count; ++i) {
      const size_t at = fmt::kManifestOffset + fmt::kManifestEntrySize * i;
      ManifestEntry entry;
      take(entry.member_id, p, at);
      entry.size = get_u64(p, at + fmt::kManifestEntrySizeField);
      // With a block size of 4096, an entry of 8192 bytes passes the alignment test and one of
      // 8193 is refused.
      if (entry.size < minimum || entry.size % layout.block_size != 0) {
        refuse_corrupt("invalid member size in manifest");
      }
      for (const ManifestEntry& earlier : out.manifest) {
        if (earlier.member_id == entry.member_id)
          refuse_corrupt("duplicate member identity in manifest");
      }
      out.manifest.push_back(entry);
    }
    if (out.member_index >= out.manifest.size() ||
        out.manifest[out.member_index].member_id != out.member_id ||
        out.manifest[out.member_index].size != out.member_size) {
      refuse_corrupt("member does not match manifest");
    }
  }
  header = std::move(out);
}

void check_member_size(const MemberHeader& header, const FormatLayout& layout,
                       uint64_t device_size) {
  const uint64_t size = header.member_size;
  // v1 skips the alignment test. Every version needs the stored size to equal the device's size
  // exactly, so a grown or truncated image is refused.
  if (size < minimum_member_size(layout.version) || size != device_size ||
      (layout.version >= 2 && size % layout.block_size != 0)) {
    throw Error("member size does not match header", ErrorCode::corrupt);
  }
}

}  // namespace korven
