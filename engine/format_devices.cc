// Formatting v2 and v3 pools on devices opened by the caller: what the image formats do once
// their images exist, in the same order.
#include "engine/format_devices.h"

#include <utility>

#include "engine/format_support.h"
#include "engine/member_header_io.h"
#include "engine/pool_member.h"

namespace korven {

void format_pool_on_devices(std::vector<std::unique_ptr<MemberDevice>> devices,
                            const FormatLayout& layout) {
  const bool has_manifest = layout.version >= 3;
  const PoolId pool_id = random_identity();
  // Ids are drawn before any device is moved, one per device.
  const std::vector<MemberId> member_ids = draw_member_ids(devices.size(), random_identity);
  std::vector<ManifestEntry> manifest;
  std::vector<PoolMember> members;
  members.reserve(devices.size());
  for (size_t slot = 0; slot < devices.size(); ++slot) {
    // The size is read from the device before the unique_ptr moves into the PoolMember on the next
    // line. After that move, devices[slot] is empty.
    manifest.push_back({member_ids[slot], devices[slot]->size()});
    members.emplace_back(std::move(devices[slot]), false);
  }

  // One block of zeros, 4096 bytes for the v2 and v3 layouts.
  const std::vector<uint8_t> zeros(layout.block_size, 0);
  if (has_manifest) {
    for (PoolMember& member : members) {
      member.write(layout.journal_offset, zeros.data(), zeros.size());
      member.sync();
    }
  } else {
    // v2 issues both writes before any flush.
    for (PoolMember& member : members)
      member.write(layout.journal_offset, zeros.data(), zeros.size());
    for (PoolMember& member : members) member.sync();
  }

  for (size_t slot = 0; slot < members.size(); ++slot) {
    MemberHeader header;
    header.pool_id = pool_id;
    header.member_id = member_ids[slot];
    // The cast to uint8_t holds because at most 16 devices are accepted.
    header.member_index = static_cast<uint8_t>(slot);
    header.member_size = manifest[slot].size;
    if (has_manifest) {
      // Only v3 headers carry the count and the manifest. v2 headers leave those fields at their
      // defaults.
      header.member_count = static_cast<uint8_t>(members.size());
      header.manifest = manifest;
    }
    // Every header gets an empty ByteSpan.
    write_member_header(members[slot], header, layout, ByteSpan());
  }
}

}  // namespace korven
