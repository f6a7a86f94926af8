// A member header page: checking a copy, taking its fields, and building it with its MAC.
#include "engine/member/member_header_page.h"

#include <algorithm>
#include <cstring>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/error.h"

namespace korven {
namespace fmt = member_header_format;

// Checksum and per-copy validity of member header pages.

namespace {

// True when the magic field matches the layout's magic byte for byte.
bool magic_matches(const MemberHeaderPage& copy, const FormatLayout& layout) {
  return std::memcmp(copy.data() + fmt::kMagicOffset, layout.magic.data(), fmt::kMagicSize) == 0;
}

// Chains three FNV runs: the prefix, a zero block in place of the checksum, then the tail. The
// stored checksum is thus never part of its own input, and no page copy is made.
uint32_t whole_page_checksum(const MemberHeaderPage& page) {
  static constexpr uint8_t kZeroField[fmt::kChecksumSize] = {};
  uint32_t hash = fnv1a_32(page.data(), fmt::kChecksumOffset);
  hash = fnv1a_32(kZeroField, sizeof kZeroField, hash);
  const size_t rest = fmt::kChecksumOffset + fmt::kChecksumSize;
  return fnv1a_32(page.data() + rest, page.size() - rest, hash);
}

// The stored value is read little-endian and compared with the form the version uses, so a v1 or
// v2 page is judged by bytes 0 to 55 only.
bool checksum_matches(const MemberHeaderPage& page, uint32_t version) {
  return member_header_checksum(page, version) == get_u32(page.data(), fmt::kChecksumOffset);
}

}  // namespace

// Only versions 1 and 2 use the short form. Every later version, encrypted or not, goes through
// the whole-page hash.
uint32_t member_header_checksum(const MemberHeaderPage& page, uint32_t version) {
  if (version <= 2) return fnv1a_32(page.data(), fmt::kShortChecksumLength);
  return whole_page_checksum(page);
}

bool member_header_copy_valid(const MemberHeaderPage& copy, const FormatLayout& layout) {
  const uint8_t* p = copy.data();
  if (!magic_matches(copy, layout)) return false;
  if (get_u32(p, fmt::kVersionOffset) != layout.version) return false;
  const uint8_t index = get_u8(p, fmt::kIndexOffset);
  // v1 and v2 end here with the slot limited to 0 or 1, because they store no count.
  if (layout.version <= 2) return index <= 1 && checksum_matches(copy, layout.version);

  if (layout.version == 6) {
    const uint8_t flags = get_u8(p, fmt::kFlagsOffset);
    // v6 accepts only the plain and encrypted flag values. Any other byte makes the copy invalid
    // here and is left to is_earlier_v6_member_layout.
    if (flags != fmt::kFlagsPlain && flags != fmt::kFlagsEncrypted) return false;
    if (flags == fmt::kFlagsEncrypted) {
      const uint32_t iterations = get_u32(p, fmt::kIterationsOffset);
      // Iterations outside the accepted range make the copy invalid at either end.
      if (iterations < fmt::kMinKdfIterations || iterations > fmt::kMaxKdfIterations) return false;
      const uint8_t* salt = p + fmt::kSaltOffset;
      if (std::all_of(salt, salt + fmt::kSaltSize, [](uint8_t b) { return b == 0; })) return false;
    }
  }
  const uint8_t count = get_u8(p, fmt::kCountOffset);
  // One member suffices for v6, and v3 to v5 need two. Count 1 with slot 0 passes only under v6.
  const uint8_t min_count = layout.version == 6 ? 1 : 2;
  // The slot must lie inside the count: count 3 allows slots 0 to 2.
  if (count < min_count || count > fmt::kMaxMembers || index >= count) return false;
  return checksum_matches(copy, layout.version);
}

// Needs the version byte 6 on the page, a flags byte outside plain and encrypted, and a matching
// whole-page checksum, so only an intact earlier-layout page qualifies.
bool is_earlier_v6_member_layout(const MemberHeaderPage& copy, const FormatLayout& layout) {
  const uint8_t flags = get_u8(copy.data(), fmt::kFlagsOffset);
  return get_u32(copy.data(), fmt::kVersionOffset) == 6 && flags != fmt::kFlagsPlain &&
         flags != fmt::kFlagsEncrypted && magic_matches(copy, layout) &&
         whole_page_checksum(copy) == get_u32(copy.data(), fmt::kChecksumOffset);
}

// Taking a member header's fields from a valid page, with the manifest and size rules.

namespace {

// Copies as many bytes as the destination array holds, starting at `offset`.
template <size_t N>
void take(std::array<uint8_t, N>& out, const uint8_t* page, size_t offset) {
  std::memcpy(out.data(), page + offset, N);
}

}  // namespace

void decode_member_header(const MemberHeaderPage& copy, const FormatLayout& layout,
                          MemberHeader& header) {
  const uint8_t* p = copy.data();
  // Decoding fills a copy, so a throw from any manifest check leaves the caller's header
  // unchanged.
  MemberHeader out = header;
  take(out.pool_id, p, fmt::kPoolIdOffset);
  take(out.member_id, p, fmt::kMemberIdOffset);
  out.member_index = get_u8(p, fmt::kIndexOffset);
  out.member_size = get_u64(p, fmt::kMemberSizeOffset);

  if (layout.version >= 3) {
    // Only v6 has a flags byte. v3 to v5 always decode as not encrypted.
    out.encrypted = layout.version == 6 && get_u8(p, fmt::kFlagsOffset) == fmt::kFlagsEncrypted;
    // Reset before the flag is tested, so a plain page leaves no salt or iteration count from an
    // earlier decode.
    out.kdf_salt = {};
    out.kdf_iterations = 0;
    if (out.encrypted) {
      take(out.kdf_salt, p, fmt::kSaltOffset);
      out.kdf_iterations = get_u32(p, fmt::kIterationsOffset);
    }

    out.member_count = get_u8(p, fmt::kCountOffset);
    out.manifest.clear();
    const uint64_t minimum = minimum_manifest_entry_size(layout.version);
    // Entry i sits at kManifestOffset plus i times kManifestEntrySize. The count was bounded by
    // member_header_copy_valid.
    for (unsigned i = 0; i < out.member_count; ++i) {
      const size_t at = fmt::kManifestOffset + fmt::kManifestEntrySize * i;
      ManifestEntry entry;
      take(entry.member_id, p, at);
      entry.size = get_u64(p, at + fmt::kManifestEntrySizeField);
      // Each size must reach the version's minimum and be a whole number of blocks. With a block
      // size of 4096, 12288 passes and 12289 is refused.
      if (entry.size < minimum || entry.size % layout.block_size != 0) {
        refuse_corrupt("invalid member size in manifest");
      }
      // Every entry is compared with all earlier ones, at most 120 comparisons for a full manifest
      // of 16.
      for (const ManifestEntry& earlier : out.manifest) {
        if (earlier.member_id == entry.member_id)
          refuse_corrupt("duplicate member identity in manifest");
      }
      out.manifest.push_back(entry);
    }
    // The short-circuit refuses a slot past the manifest before indexing. Otherwise the slot's
    // entry must carry this member's identity and size.
    if (out.member_index >= out.manifest.size() ||
        out.manifest[out.member_index].member_id != out.member_id ||
        out.manifest[out.member_index].size != out.member_size) {
      refuse_corrupt("member does not match manifest");
    }
  }
  // Reached only when every check passed, so the caller sees either the old header or the complete
  // new one.
  header = std::move(out);
}

void check_member_size(const MemberHeader& header, const FormatLayout& layout,
                       uint64_t device_size) {
  const uint64_t size = header.member_size;
  // v1 skips block alignment. The stored size must equal the device's size exactly.
  if (size < minimum_member_size(layout.version) || size != device_size ||
      (layout.version >= 2 && size % layout.block_size != 0)) {
    throw Error("member size does not match header", ErrorCode::corrupt);
  }
}

// Building the member header page and its MAC.

namespace {

// Writes the whole array, its size fixing the length, at `offset`.
template <size_t N>
void put(uint8_t* page, size_t offset, const std::array<uint8_t, N>& bytes) {
  std::memcpy(page + offset, bytes.data(), N);
}

// Applies the reader's count and slot rules and also requires the manifest length to equal
// member_count, so a page built here passes member_header_copy_valid's count test.
void check_manifest(const MemberHeader& header, uint32_t version) {
  const unsigned min_count = version == 6 ? 1 : 2;
  if (header.member_count < min_count || header.member_count > fmt::kMaxMembers ||
      header.manifest.size() != header.member_count || header.member_index >= header.member_count) {
    throw Error("invalid v3 member manifest", ErrorCode::invalid_argument);
  }
}

void check_encryption(const MemberHeader& header, uint32_t version, ByteSpan header_key) {
  const bool zero_salt =
      std::all_of(header.kdf_salt.begin(), header.kdf_salt.end(), [](uint8_t b) { return b == 0; });
  // An all-zero salt is refused too: the reader rejects such a page, so writing it would leave a
  // member that can never be opened.
  if (version != 6 || header_key.size != fmt::kMacKeySize ||
      header.kdf_iterations < fmt::kMinKdfIterations ||
      header.kdf_iterations > fmt::kMaxKdfIterations || zero_salt) {
    throw Error("invalid encrypted header parameters", ErrorCode::invalid_argument);
  }
}

}  // namespace

// Works on a copy, so the caller's page keeps its fields. Both are zeroed because the MAC cannot
// cover itself and the checksum is written only after the MAC.
std::array<uint8_t, kHmacSha256Size> member_header_mac(const MemberHeaderPage& page,
                                                       ByteSpan header_key) {
  MemberHeaderPage covered = page;
  std::memset(covered.data() + fmt::kChecksumOffset, 0, fmt::kChecksumSize);
  std::memset(covered.data() + fmt::kMacOffset, 0, fmt::kMacSize);
  return hmac_sha256(header_key, ByteSpan(covered));
}

MemberHeaderPage build_member_header_page(const MemberHeader& header, const FormatLayout& layout,
                                          ByteSpan header_key) {
  // Starts all zero, so every byte no field writes, including the checksum and MAC fields, is zero
  // when hashed.
  MemberHeaderPage page{};
  uint8_t* p = page.data();
  put(p, fmt::kMagicOffset, layout.magic);
  put_u32(p, fmt::kVersionOffset, layout.version);
  put(p, fmt::kPoolIdOffset, header.pool_id);
  put(p, fmt::kMemberIdOffset, header.member_id);
  put_u8(p, fmt::kIndexOffset, header.member_index);
  put_u64(p, fmt::kMemberSizeOffset, header.member_size);

  if (layout.version >= 3) {
    // Checked before any count or manifest byte is written. A throw discards the local page, so
    // nothing half-built escapes.
    check_manifest(header, layout.version);
    put_u8(p, fmt::kCountOffset, header.member_count);
    if (layout.version == 6) {
      // Only v6 stores a flags byte. v3 to v5 leave it zero.
      put_u8(p, fmt::kFlagsOffset, header.encrypted ? fmt::kFlagsEncrypted : fmt::kFlagsPlain);
    }
    for (size_t i = 0; i < header.manifest.size(); ++i) {
      const size_t at = fmt::kManifestOffset + fmt::kManifestEntrySize * i;
      put(p, at, header.manifest[i].member_id);
      put_u64(p, at + fmt::kManifestEntrySizeField, header.manifest[i].size);
    }
    // With encrypted set, a v3 to v5 header reaches check_encryption and is refused. In v1 and v2
    // the flag is never looked at.
    if (header.encrypted) {
      check_encryption(header, layout.version, header_key);
      put(p, fmt::kSaltOffset, header.kdf_salt);
      put_u32(p, fmt::kIterationsOffset, header.kdf_iterations);
      // Taken after salt and iterations are in place, so they are covered, and before the checksum
      // is set.
      const auto mac = member_header_mac(page, header_key);
      put(p, fmt::kMacOffset, mac);
    }
  }
  // Written last, so the whole-page checksum covers the MAC. The field is still zero here,
  // matching the zero block whole_page_checksum hashes in its place.
  put_u32(p, fmt::kChecksumOffset, member_header_checksum(page, layout.version));
  return page;
}

}  // namespace korven
