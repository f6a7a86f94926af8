// A member's two header copies as any image may hold them, read as an open reads them: the
// verdict (which copy, or which refusal) must be the one the header layout gives, what is read
// must be the chosen copy's fields, and an encrypted header's MAC must be accepted exactly when
// it is the HMAC of the page.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/layout/format_layout.h"
#include "engine/member/pool_member.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/oracle.h"
#include "tests/support/engine/memory_device.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

constexpr size_t kPage = 4096;
using Page = std::vector<uint8_t>;

// The header MAC key the target signs with and checks against.
const std::array<uint8_t, 32>& header_key() {
  static const std::array<uint8_t, 32> key = [] {
    std::array<uint8_t, 32> k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
    return k;
  }();
  return key;
}

uint32_t page_checksum(const Page& page, uint32_t version) {
  return version <= 2 ? oracle::fnv32(page.data(), 56)
                      : oracle::fnv32_skipping(page.data(), kPage, 56);
}

std::array<uint8_t, 32> page_mac(const Page& page) {
  Page covered = page;
  std::fill(covered.begin() + 56, covered.begin() + 60, 0);
  std::fill(covered.begin() + 548, covered.begin() + 580, 0);
  return oracle::hmac_sha256(header_key().data(), header_key().size(), covered.data(), kPage);
}

bool copy_valid(const Page& p, uint32_t version) {
  if (!oracle::has_magic(p.data(), oracle::pool_magic(version))) return false;
  if (oracle::le(p.data() + 8, 4) != version) return false;
  const uint32_t stored = static_cast<uint32_t>(oracle::le(p.data() + 56, 4));
  if (version <= 2) return p[44] <= 1 && page_checksum(p, version) == stored;
  if (version == 6) {
    if (p[46] != 2 && p[46] != 3) return false;
    if (p[46] == 3) {
      const uint64_t iterations = oracle::le(p.data() + 544, 4);
      if (iterations < 100000 || iterations > 10000000 || oracle::all_zero(p.data() + 512, 32))
        return false;
    }
  }
  const uint8_t count = p[45];
  if (count < (version == 6 ? 1 : 2) || count > 16 || p[44] >= count) return false;
  return page_checksum(p, version) == stored;
}

bool earlier_v6_layout(const Page& p) {
  return oracle::le(p.data() + 8, 4) == 6 && p[46] != 2 && p[46] != 3 &&
         oracle::has_magic(p.data(), oracle::pool_magic(6)) &&
         page_checksum(p, 6) == oracle::le(p.data() + 56, 4);
}

// The refusal reading the copies must give, or nothing when it must succeed with `chosen`.
std::optional<std::string> expected_refusal(const Page& a, const Page& b, uint32_t version,
                                            uint64_t device_size, Page& chosen) {
  const bool a_valid = copy_valid(a, version), b_valid = copy_valid(b, version);
  if (!a_valid && !b_valid) {
    if (version == 6 && (earlier_v6_layout(a) || earlier_v6_layout(b)))
      return "unsupported earlier v6 member layout";
    return "member has no valid pool header";
  }
  if (a_valid && b_valid && a != b) return "member header copies disagree";
  chosen = a_valid ? a : b;
  const uint8_t* p = chosen.data();
  const uint64_t block = oracle::block_size(version);
  if (version >= 3) {
    std::set<std::string> ids;
    for (size_t i = 0; i < p[45]; ++i) {
      const uint64_t size = oracle::le(p + 80 + 24 * i, 8);
      if (size < oracle::minimum_manifest_entry(version) || size % block != 0)
        return "invalid member size in manifest";
      if (!ids.insert(std::string(p + 64 + 24 * i, p + 80 + 24 * i)).second)
        return "duplicate member identity in manifest";
    }
    const size_t own = p[44];
    if (!std::equal(p + 28, p + 44, p + 64 + 24 * own) ||
        oracle::le(p + 80 + 24 * own, 8) != oracle::le(p + 48, 8))
      return "member does not match manifest";
  }
  const uint64_t member_size = oracle::le(p + 48, 8);
  if (member_size < oracle::minimum_member(version) || member_size != device_size ||
      (version >= 2 && member_size % 4096 != 0))
    return "member size does not match header";
  return std::nullopt;
}

// Gives `page` the shape of a header of `version`: magic and version, a flags byte of 2 or 3,
// count and slot in range, this member's manifest entry and the member size `device_size`.
void shape(Page& p, uint32_t version, uint64_t device_size) {
  const std::string magic = oracle::pool_magic(version);
  std::copy(magic.begin(), magic.end(), p.begin());
  oracle::store_le(p.data() + 8, 4, version);
  oracle::store_le(p.data() + 48, 8, device_size);
  if (version <= 2) {
    p[44] &= 1;
    return;
  }
  p[45] = static_cast<uint8_t>(std::clamp<int>(p[45] % 17, version == 6 ? 1 : 2, 16));
  p[44] = static_cast<uint8_t>(p[44] % p[45]);
  std::copy(p.begin() + 28, p.begin() + 44, p.begin() + 64 + 24 * p[44]);
  oracle::store_le(p.data() + 80 + 24 * p[44], 8, device_size);
  if (version == 6) {
    p[46] = 2 | (p[46] & 1);
    if (p[46] == 3) {
      oracle::store_le(p.data() + 544, 4, 100000 + oracle::le(p.data() + 544, 4) % 9900001);
      p[512] |= 1;
    }
  }
}

void seal(Page& p, uint32_t version, bool mac, bool checksum) {
  if (mac) {
    const std::array<uint8_t, 32> value = page_mac(p);
    std::copy(value.begin(), value.end(), p.begin() + 548);
  }
  if (checksum) oracle::store_le(p.data() + 56, 4, page_checksum(p, version));
}

}  // namespace

// Input: version selector; flags (bit 0: shape copy A as a header; bit 1: store its MAC; bit 2:
// store its checksum; bit 3: copy B is copy A; bit 4: then change B's byte at `poke` to
// `value`; bit 5: then store B's checksum; bit 6: the member is one block larger than a shaped
// header says); poke as u16 and value as u8; copy A; copy B when not copied from A.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint32_t version = 1 + in.u8() % 6;
  const FormatLayout& layout = *layout_for_version(version);
  const uint8_t flags = in.u8();
  const size_t poke = in.u16() % kPage;
  const uint8_t value = in.u8();
  const uint64_t header_size = oracle::minimum_member(version);
  const uint64_t device_size = header_size + (flags & 64 ? 4096 : 0);

  Page a = in.bytes(kPage);
  a.resize(kPage);
  if (flags & 1) shape(a, version, header_size);
  seal(a, version, flags & 2, flags & 4);
  Page b;
  if (flags & 8) {
    b = a;
    if (flags & 16) b[poke] = value;
    seal(b, version, false, flags & 32);
  } else {
    b = in.bytes(kPage);
    b.resize(kPage);
  }

  auto disk = std::make_shared<test::MemoryDisk>(device_size);
  disk->poke(0, a.data(), kPage);
  disk->poke(kPage, b.data(), kPage);
  PoolMember member(std::make_unique<test::MemoryDevice>(disk), false);
  Page chosen;
  const std::optional<std::string> refusal = expected_refusal(a, b, version, device_size, chosen);
  try {
    member.read_header(layout);
  } catch (const Error& error) {
    if (!refusal) std::fprintf(stderr, "refused: %s\n", error.what());
    FUZZ_CHECK(refusal.has_value());
    FUZZ_CHECK(error.code == ErrorCode::corrupt && *refusal == error.what());
    return 0;
  }
  if (refusal) std::fprintf(stderr, "expected: %s\n", refusal->c_str());
  FUZZ_CHECK(!refusal.has_value());
  FUZZ_CHECK(member.raw_header == chosen);

  const uint8_t* p = chosen.data();
  const MemberHeader& header = member.header;
  FUZZ_CHECK(std::equal(header.pool_id.begin(), header.pool_id.end(), p + 12));
  FUZZ_CHECK(std::equal(header.member_id.begin(), header.member_id.end(), p + 28));
  FUZZ_CHECK(header.member_index == p[44] && header.member_size == oracle::le(p + 48, 8));
  const bool encrypted = version == 6 && p[46] == 3;
  if (version >= 3) {
    FUZZ_CHECK(header.member_count == p[45] && header.manifest.size() == p[45]);
    for (size_t i = 0; i < header.manifest.size(); ++i) {
      const ManifestEntry& entry = header.manifest[i];
      FUZZ_CHECK(std::equal(entry.member_id.begin(), entry.member_id.end(), p + 64 + 24 * i));
      FUZZ_CHECK(entry.size == oracle::le(p + 80 + 24 * i, 8));
    }
    FUZZ_CHECK(header.encrypted == encrypted);
  }
  if (encrypted) {
    FUZZ_CHECK(std::equal(header.kdf_salt.begin(), header.kdf_salt.end(), p + 512));
    FUZZ_CHECK(header.kdf_iterations == oracle::le(p + 544, 4));
  }

  // The MAC: accepted exactly when the stored bytes are the page's HMAC under the key.
  const std::array<uint8_t, 32> mac = page_mac(chosen);
  const bool mac_right = std::equal(mac.begin(), mac.end(), p + 548);
  try {
    member.verify_header_mac(ByteSpan(header_key().data(), header_key().size()));
    FUZZ_CHECK(encrypted && mac_right);
  } catch (const Error& error) {
    FUZZ_CHECK(!encrypted || !mac_right);
    FUZZ_CHECK(error.code == (encrypted ? ErrorCode::access_denied : ErrorCode::corrupt));
  }
  return 0;
}
