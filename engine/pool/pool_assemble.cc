// The shared part of every open: members checked against each other and placed in their
// slots, an encrypted pool unlocked, the capacity checked, then the metadata rebuilt.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "crypto/derived_key.h"
#include "engine/error.h"
#include "engine/journal/journal_replay.h"
#include "engine/layout/data_area.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

// Example: v2 with 3 members is refused, v6 with 1 is allowed and v4 with 1 is refused. No version
// allows more than 16.
bool member_count_allowed(uint32_t version, size_t count) {
  if (version <= 2) return count == 2;
  const size_t fewest = version == 6 ? 1 : 2;
  return count >= fewest && count <= 16;
}

// The header fields every member of one pool must share, taken from the first member given.
struct SharedHeaderFields {
  std::array<uint8_t, 16> pool_id;
  std::vector<ManifestEntry> manifest;
  bool encrypted;
  std::array<uint8_t, 32> kdf_salt;
  uint32_t kdf_iterations;
};

// Every MAC is checked before any cipher is attached, so a wrong password leaves all members
// without a cipher.
void unlock(PoolState& state, const SharedHeaderFields& shared, ByteSpan password) {
  if (password.size == 0) {
    throw Error("encrypted pool requires a password", ErrorCode::access_denied);
  }
  // Wiped by its destructor, also while an exception passes.
  const DerivedKey key =
      derive_key(password, std::span<const uint8_t, 32>(shared.kdf_salt), shared.kdf_iterations);
  for (auto& member : state.members) member->verify_header_mac(ByteSpan(key.hmac_key()));
  for (auto& member : state.members) member->attach_cipher(key);
}

}  // namespace

void PoolState::assemble(std::vector<std::unique_ptr<PoolMember>> given, ByteSpan password,
                         bool password_given) {
  const size_t count = given.size();
  if (!member_count_allowed(layout.version, count)) {
    throw Error("invalid member count", ErrorCode::invalid_argument);
  }
  // Per-member positions are reset to the layout's starts. members is refilled with null slots so
  // the occupancy test below can tell a slot already taken.
  data_tails.assign(count, layout.data_offset);
  checksum_roots.assign(count, {});
  journal_position = layout.journal_offset;
  members.clear();
  members.resize(count);

  // Every header is read before any comparison. The shared fields come from the first member
  // given, not from slot 0.
  for (auto& member : given) member->read_header(layout);
  const MemberHeader& first = given[0]->header;
  const SharedHeaderFields shared{first.pool_id, first.manifest, first.encrypted, first.kdf_salt,
                                  first.kdf_iterations};

  const bool has_manifest = layout.version >= 3;
  for (auto& member : given) {
    const MemberHeader& header = member->header;
    // Checks the index range, a repeated index and the pool id, plus count and manifest for v3 and
    // later. With count members each taking a distinct slot below count, every slot ends up
    // filled.
    const size_t slot = header.member_index;
    if (slot >= count || members[slot] || header.pool_id != shared.pool_id ||
        (has_manifest && (header.member_count != count || header.manifest != shared.manifest))) {
      refuse_corrupt("members do not match pool manifest");
    }
    members[slot] = std::move(member);
  }

  if (has_manifest) {
    const std::vector<ManifestEntry>& manifest = members[0]->header.manifest;
    for (size_t slot = 0; slot < count; ++slot) {
      const MemberHeader& header = members[slot]->header;
      // Slot i must carry the identity and size that the manifest lists at position i.
      if (header.member_id != manifest[slot].member_id ||
          header.member_size != manifest[slot].size) {
        refuse_corrupt("member differs from pool manifest");
      }
    }
  }

  if (layout.version == 6) {
    for (auto& member : members) {
      const MemberHeader& header = member->header;
      // Salt and iterations are compared only when the pool is encrypted.
      if (header.encrypted != shared.encrypted ||
          (shared.encrypted && (header.kdf_salt != shared.kdf_salt ||
                                header.kdf_iterations != shared.kdf_iterations))) {
        refuse_corrupt("pool encryption parameters disagree");
      }
    }
    if (shared.encrypted) {
      unlock(*this, shared, password);
    } else if (password_given) {
      throw Error("this pool is not encrypted; refusing password unlock", ErrorCode::access_denied);
    }
  }

  if (has_manifest) {
    uint64_t capacity = 0;
    for (auto& member : members) {
      // The overflow test runs before the addition, so capacity never wraps. With capacity at
      // UINT64_MAX - 10 and usable at 11, the open is refused.
      const uint64_t usable =
          data_area_end(layout.version, member->header.member_size) - layout.data_offset;
      if (capacity > UINT64_MAX - usable)
        refuse_corrupt("v3 pool capacity exceeds addressable range");
      capacity += usable;
    }
  }

  // v1 and v2 have no manifest, so duplicate member identity is caught here instead. Both always
  // have exactly two members.
  if (layout.version <= 2 && members[0]->header.member_id == members[1]->header.member_id) {
    refuse_corrupt("members have duplicate identity");
  }

  // v1 to v3 replay their member journals; v4 and later call recover_from_members instead.
  if (layout.version <= 3) {
    replay_member_journals(*this);
  } else {
    recover_from_members();
  }
}

}  // namespace korven
