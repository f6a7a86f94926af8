#ifndef KORVEN_FUZZ_ORACLE_H_
#define KORVEN_FUZZ_ORACLE_H_

// The targets' own statement of the on-disk formats: integrity functions, little-endian fields
// and the per-version constants, written here from the formats and never taken from the module,
// so that a check the module drops or inverts disagrees with the target instead of with itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace korven::fuzz::oracle {

inline uint64_t le(const uint8_t* at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{at[i]} << (8 * i);
  return value;
}
inline void store_le(uint8_t* at, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t fnv32(const uint8_t* bytes, size_t count, uint32_t hash = 0x811C9DC5u) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}
inline uint64_t fnv64(const uint8_t* bytes, size_t count, uint64_t hash = 0xCBF29CE484222325ull) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}

// FNV-1a-32 of `bytes` with the four bytes at `skip` taken as zero.
inline uint32_t fnv32_skipping(const uint8_t* bytes, size_t count, size_t skip) {
  static constexpr uint8_t kZeros[4] = {};
  uint32_t hash = fnv32(bytes, skip);
  hash = fnv32(kZeros, 4, hash);
  return fnv32(bytes + skip + 4, count - skip - 4, hash);
}

// CRC-32 of GPT headers and entry arrays (reflected, polynomial 0xEDB88320), bit by bit.
inline uint32_t crc32(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline bool all_zero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// SHA-256 and HMAC-SHA256, for the header MAC of encrypted members.
class Sha256 {
 public:
  void update(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      block_[fill_++] = bytes[i];
      if (fill_ == 64) compress();
    }
    total_ += count;
  }
  std::array<uint8_t, 32> finish() {
    const uint64_t bits = total_ * 8;
    const uint8_t one = 0x80, zero = 0;
    update(&one, 1);
    while (fill_ != 56) update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(length, 8);
    std::array<uint8_t, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
    return out;
  }

 private:
  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void compress() {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t{block_[4 * i]} << 24 | uint32_t{block_[4 * i + 1]} << 16 |
             uint32_t{block_[4 * i + 2]} << 8 | block_[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = state_[i];
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
      const uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      for (int j = 7; j > 0; --j) v[j] = v[j - 1];
      v[4] += t1;
      v[0] = t1 + s0 + maj;
    }
    for (int i = 0; i < 8; ++i) state_[i] += v[i];
    fill_ = 0;
  }

  uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block_[64] = {};
  size_t fill_ = 0;
  uint64_t total_ = 0;
};

// HMAC-SHA256 with a key of at most 64 bytes.
inline std::array<uint8_t, 32> hmac_sha256(const uint8_t* key, size_t key_length,
                                           const uint8_t* bytes, size_t count) {
  uint8_t inner_pad[64], outer_pad[64];
  for (size_t i = 0; i < 64; ++i) {
    const uint8_t k = i < key_length ? key[i] : 0;
    inner_pad[i] = k ^ 0x36;
    outer_pad[i] = k ^ 0x5c;
  }
  Sha256 inner;
  inner.update(inner_pad, 64);
  inner.update(bytes, count);
  const std::array<uint8_t, 32> inner_hash = inner.finish();
  Sha256 outer;
  outer.update(outer_pad, 64);
  outer.update(inner_hash.data(), inner_hash.size());
  return outer.finish();
}

// UTF-16 of strict UTF-8 `text` (no overlong forms, surrogates or values past U+10FFFF), or
// nothing.
inline std::optional<std::u16string> utf16_of(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t count;
    uint32_t c, least;
    if (lead < 0x80) {
      count = 0, c = lead, least = 0;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      count = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      count = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      count = 3, c = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + count >= text.size()) return std::nullopt;
    for (size_t k = 1; k <= count; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = c << 6 | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += count + 1;
  }
  return out;
}

// UTF-8 of `units`, or nothing when they hold an unpaired surrogate.
inline std::optional<std::string> utf8_of(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xDC00 && c < 0xE000) return std::nullopt;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000)
        return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Per-version constants of members.
inline std::string pool_magic(uint32_t version) {
  return "KORVEN0" + std::to_string(version);
}
inline std::string journal_magic(uint32_t version) {
  return "KJR" + std::to_string(version);
}
inline std::string checkpoint_magic(uint32_t version) {
  return version == 6 ? "KRVCP006" : version == 5 ? "KRVCP005" : "KRVCP004";
}
inline uint64_t block_size(uint32_t version) {
  return version == 1 ? 1 : 4096;
}
inline uint64_t minimum_member(uint32_t version) {
  switch (version) {
    case 1:
      return 8ull << 20;
    case 4:
      return 512ull << 20;
    case 5:
    case 6:
      return 384ull << 20;
    default:
      return 256ull << 20;
  }
}
inline uint64_t minimum_manifest_entry(uint32_t version) {
  return version == 4 ? 512ull << 20 : version >= 5 ? 384ull << 20 : 256ull << 20;
}
inline bool has_magic(const uint8_t* at, const std::string& magic) {
  return std::memcmp(at, magic.data(), magic.size()) == 0;
}

// Checkpoint slot k: its header page at 0x4002000 + k * 0x5FFF000, the blob in the 4096 bytes
// behind it on.
inline uint64_t checkpoint_slot_offset(uint32_t slot) {
  return 0x4002000 + uint64_t{slot} * 0x5FFF000;
}

// Whether a slot holding `page` and, behind it, `blob` (zeros beyond) is valid in slot `slot`
// of a pool of `version`, by the slot layout: magic, half 0 or 1, non-zero generation and next
// sequence, the generation's parity naming the slot, the half equal to the slot, a blob length
// within the area, the page hash with its own field as zero, then the blob hash.
inline bool checkpoint_slot_valid(const std::vector<uint8_t>& page,
                                  const std::vector<uint8_t>& blob, uint32_t version,
                                  uint32_t slot) {
  const uint8_t* p = page.data();
  const uint64_t generation = le(p + 8, 8);
  const uint8_t half = p[24];
  const uint64_t length = le(p + 32, 8);
  if (!has_magic(p, checkpoint_magic(version)) || half > 1 || generation == 0 ||
      le(p + 16, 8) == 0 || slot != 1 - (generation & 1) || half != slot || length > 0x5FFE000) {
    return false;
  }
  std::vector<uint8_t> hashed = page;
  store_le(hashed.data() + 48, 8, 0);
  if (fnv64(hashed.data(), 4096) != le(p + 48, 8)) return false;
  std::vector<uint8_t> stored = blob;
  stored.resize(length);
  return fnv64(stored.data(), stored.size()) == le(p + 40, 8);
}

// The text of the bytes a child wrote: UTF-8 when the whole is valid UTF-8, else the stand-in's
// ANSI code page, Windows-1252, with 0x80 to 0x9F as the code page names them, the five it
// leaves unnamed as the value itself, every other byte its own value.
inline std::u16string child_text(const std::string& bytes) {
  if (std::optional<std::u16string> utf8 = utf16_of(bytes)) return *utf8;
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string text;
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    text += byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t{byte};
  }
  return text;
}

}  // namespace korven::fuzz::oracle

#endif  // KORVEN_FUZZ_ORACLE_H_
