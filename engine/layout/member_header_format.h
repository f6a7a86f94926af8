#ifndef KORVEN_ENGINE_LAYOUT_MEMBER_HEADER_FORMAT_H_
#define KORVEN_ENGINE_LAYOUT_MEMBER_HEADER_FORMAT_H_

#include <cstddef>
#include <cstdint>

// Byte layout of the member header page, shared by its writer and its reader. Every member
// stores the page twice, copy A at member offset 0 and copy B at 4096; together they are the
// public headers, which stay plaintext even on an encrypted member. Integers are little-endian
// and every byte not named here is zero.
namespace korven::member_header_format {

inline constexpr size_t kPageSize = 4096;
inline constexpr uint64_t kCopyAOffset = 0;
inline constexpr uint64_t kCopyBOffset = 4096;
// End of the public headers: member bytes from here on are encrypted on an encrypted member.
inline constexpr uint64_t kPublicHeadersEnd = 8192;

inline constexpr size_t kMagicOffset = 0;  // 8 bytes, the layout's magic
inline constexpr size_t kMagicSize = 8;
inline constexpr size_t kVersionOffset = 8;    // u32
inline constexpr size_t kPoolIdOffset = 12;    // 16 bytes
inline constexpr size_t kMemberIdOffset = 28;  // 16 bytes
inline constexpr size_t kIdSize = 16;
inline constexpr size_t kIndexOffset = 44;       // u8 slot
inline constexpr size_t kCountOffset = 45;       // u8, v3 on
inline constexpr size_t kFlagsOffset = 46;       // u8, v6 only
inline constexpr size_t kMemberSizeOffset = 48;  // u64
inline constexpr size_t kChecksumOffset = 56;    // u32 FNV-1a-32
inline constexpr size_t kChecksumSize = 4;
// v1 and v2 checksum only the bytes ahead of the checksum field.
inline constexpr size_t kShortChecksumLength = 56;

// Manifest, v3 on: entry i holds a member id at 64 + 24 i and its u64 size 16 bytes later.
inline constexpr size_t kManifestOffset = 64;
inline constexpr size_t kManifestEntrySize = 24;
inline constexpr size_t kManifestEntrySizeField = 16;
inline constexpr unsigned kMaxMembers = 16;

// Encryption fields, encrypted v6 only.
inline constexpr size_t kSaltOffset = 512;  // 32 bytes
inline constexpr size_t kSaltSize = 32;
inline constexpr size_t kIterationsOffset = 544;  // u32
inline constexpr size_t kMacOffset = 548;         // HMAC-SHA256
inline constexpr size_t kMacSize = 32;
inline constexpr size_t kMacKeySize = 32;

// v6 flags byte: bit 1 always set, bit 0 the encrypted flag.
inline constexpr uint8_t kFlagsPlain = 2;
inline constexpr uint8_t kFlagsEncrypted = 3;

inline constexpr uint32_t kMinKdfIterations = 100000;
inline constexpr uint32_t kMaxKdfIterations = 10000000;

}  // namespace korven::member_header_format

#endif  // KORVEN_ENGINE_LAYOUT_MEMBER_HEADER_FORMAT_H_
