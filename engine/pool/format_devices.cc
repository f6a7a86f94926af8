// Laying down v1 to v3 pools on devices that exist: the part every image and raw format of
// these versions shares once its members are there, in the same order.
#include "engine/pool/format_devices.h"

#include <utility>

#include "engine/member/member_header_io.h"
#include "engine/member/pool_member.h"

namespace korven {

// The pool id is drawn before the member ids, and all of them come from random_identity. For
// example, sizes {S, S} yield a manifest of two entries, each of size S, whose member ids differ
// from each other.
NewPoolIdentity draw_pool_identity(const std::vector<uint64_t>& sizes) {
  NewPoolIdentity identity;
  identity.pool_id = random_identity();
  const std::vector<MemberId> member_ids = draw_member_ids(sizes.size(), random_identity);
  for (size_t slot = 0; slot < sizes.size(); ++slot) {
    identity.manifest.push_back({member_ids[slot], sizes[slot]});
  }
  return identity;
}

void lay_down_pool(std::vector<std::unique_ptr<MemberDevice>> devices,
                   const NewPoolIdentity& identity, const FormatLayout& layout) {
  std::vector<PoolMember> members;
  members.reserve(devices.size());
  // Each PoolMember takes ownership of its device, so `devices` holds only moved-from pointers
  // after this loop. The devices close when `members` goes out of scope at return or on a throw.
  for (auto& device : devices) members.emplace_back(std::move(device), false);

  // One block of zeros, sized by the layout's block size, covers the start of the journal.
  const std::vector<uint8_t> zeros(layout.block_size, 0);
  // Every flush here comes before any header write, so no member gets a header while its zeroed
  // journal block may still be unflushed. v1 takes neither branch.
  if (layout.version == 2) {
    for (PoolMember& member : members)
      member.write(layout.journal_offset, zeros.data(), zeros.size());
    for (PoolMember& member : members) member.sync();
  } else if (layout.version == 3) {
    for (PoolMember& member : members) {
      member.write(layout.journal_offset, zeros.data(), zeros.size());
      member.sync();
    }
  }

  // The narrowing cast to uint8_t holds because a pool has at most 16 members.
  for (size_t slot = 0; slot < members.size(); ++slot) {
    MemberHeader header;
    header.pool_id = identity.pool_id;
    header.member_id = identity.manifest[slot].member_id;
    header.member_index = static_cast<uint8_t>(slot);
    header.member_size = identity.manifest[slot].size;
    // v1 and v2 headers keep the default member count and an empty manifest.
    if (layout.version >= 3) {
      header.member_count = static_cast<uint8_t>(members.size());
      header.manifest = identity.manifest;
    }
    // The empty span means no header key; only encrypted v6 pools pass one.
    write_member_header(members[slot], header, layout, ByteSpan());
  }
}

void format_pool_on_devices(std::vector<std::unique_ptr<MemberDevice>> devices,
                            const FormatLayout& layout) {
  std::vector<uint64_t> sizes;
  // The sizes are read before the devices are moved into lay_down_pool, which leaves this vector
  // with moved-from pointers.
  for (const auto& device : devices) sizes.push_back(device->size());
  const NewPoolIdentity identity = draw_pool_identity(sizes);
  lay_down_pool(std::move(devices), identity, layout);
}

}  // namespace korven
