// Building the member header page and its MAC.
#include <algorithm>
#include <cstring>

#include "common/le.h"
#include "engine/error.h"
#include "engine/member/member_header_page.h"

namespace korven {
namespace fmt = member_header_format;

namespace {

template <size_t N>
void put(uint8_t* page, size_t offset, const std::array<uint8_t, N>& bytes) {
  std::memcpy(page + offset, bytes.data(), N);
}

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

std::array<uint8_t, kHmacSha256Size> member_header_mac(const MemberHeaderPage& page,
                                                       ByteSpan header_key) {
  MemberHeaderPage covered = page;
  std::memset(covered.data() + fmt::kChecksumOffset, 0, fmt::kChecksumSize);
  std::memset(covered.data() + fmt::kMacOffset, 0, fmt::kMacSize);
  return hmac_sha256(header_key, ByteSpan(covered));
}

MemberHeaderPage build_member_header_page(const MemberHeader& header, const FormatLayout& layout,
                                          ByteSpan header_key) {
  MemberHeaderPage page{};
  uint8_t* p = page.data();
  put(p, fmt::kMagicOffset, layout.magic);
  put_u32(p, fmt::kVersionOffset, layout.version);
  put(p, fmt::kPoolIdOffset, header.pool_id);
  put(p, fmt::kMemberIdOffset, header.member_id);
  put_u8(p, fmt::kIndexOffset, header.member_index);
  put_u64(p, fmt::kMemberSizeOffset, header.member_size);

  if (layout.version >= 3) {
    check_manifest(header, layout.version);
    put_u8(p, fmt::kCountOffset, header.member_count);
    if (layout.version == 6) {
      put_u8(p, fmt::kFlagsOffset, header.encrypted ? fmt::kFlagsEncrypted : fmt::kFlagsPlain);
    }
    for (size_t i = 0; i < header.manifest.size(); ++i) {
      const size_t at = fmt::kManifestOffset + fmt::kManifestEntrySize * i;
      put(p, at, header.manifest[i].member_id);
      put_u64(p, at + fmt::kManifestEntrySizeField, header.manifest[i].size);
    }
    if (header.encrypted) {
      check_encryption(header, layout.version, header_key);
      put(p, fmt::kSaltOffset, header.kdf_salt);
      put_u32(p, fmt::kIterationsOffset, header.kdf_iterations);
      const auto mac = member_header_mac(page, header_key);
      put(p, fmt::kMacOffset, mac);
    }
  }
  put_u32(p, fmt::kChecksumOffset, member_header_checksum(page, layout.version));
  return page;
}

}  // namespace korven
