// Formatting v3 pools: 2 to 16 images, each with the whole manifest.
#include <algorithm>
#include <utility>

#include "engine/error.h"
#include "engine/format_pool.h"
#include "engine/format_support.h"
#include "engine/member_header_io.h"
#include "engine/pool_member.h"

namespace korven {

// Every path gets the same size, and order is kept, so path i becomes member i.
std::vector<MemberImageSpec> make_member_image_specs(const std::vector<std::u16string>& paths,
                                                     uint64_t size) {
  std::vector<MemberImageSpec> specs;
  for (const std::u16string& path : paths) specs.push_back({path, size});
  return specs;
}

void format_v3_members(const std::vector<MemberImageSpec>& specs) {
  // A throwing lambda lets every geometry check share one message and one error code.
  const auto geometry = [] {
    throw Error("unsupported v3 image geometry", ErrorCode::invalid_argument);
  };
  if (specs.size() < 2 || specs.size() > 16) geometry();
  uint64_t capacity = 0;
  std::vector<std::u16string> keys;
  for (const MemberImageSpec& spec : specs) {
    // 256 MiB matches minimum_member_size(3), and 4096 is the v3 block size.
    if (spec.size < 256 * kMiB || spec.size >= (uint64_t{1} << 63) || spec.size % 4096 != 0) {
      geometry();
    }
    // 128 MiB is layout_v3's data offset, and size >= 256 MiB keeps this from going below zero.
    // For example, a 256 MiB image adds 128 MiB of usable space. The next line refuses a total
    // that would pass UINT64_MAX.
    const uint64_t usable = spec.size - 128 * kMiB;
    if (capacity > UINT64_MAX - usable) geometry();
    capacity += usable;
    if (spec.path.empty() || !image_path_is_free(spec.path)) {
      throw Error("v3 format requires new image paths", ErrorCode::invalid_argument);
    }
    // Duplicates are found by comparing image_path_key values, not raw paths. A linear search is
    // enough for at most 16 entries.
    std::u16string key = image_path_key(spec.path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      throw Error("v3 image paths must be distinct", ErrorCode::invalid_argument);
    }
    keys.push_back(std::move(key));
  }

  // All checks finish before ids are drawn or any image is created, so a refused spec list creates
  // no file.
  const PoolId pool_id = random_identity();
  const std::vector<MemberId> member_ids = draw_member_ids(specs.size(), random_identity);
  std::vector<ManifestEntry> manifest;
  for (size_t slot = 0; slot < specs.size(); ++slot) {
    manifest.push_back({member_ids[slot], specs[slot].size});
  }

  std::vector<PoolMember> members;
  members.reserve(specs.size());
  // Images are created in spec order. If a later image fails, nothing here removes the earlier
  // ones.
  for (const MemberImageSpec& spec : specs) {
    std::unique_ptr<DiskImage> image = create_member_image(spec.path);
    image->set_size(spec.size);
    members.emplace_back(std::move(image), false);
  }

  const std::vector<uint8_t> zeros(layout_v3.block_size, 0);
  // Unlike the v2 path, each member's journal block is written and synced before the next member
  // is touched.
  for (PoolMember& member : members) {
    member.write(layout_v3.journal_offset, zeros.data(), zeros.size());
    member.sync();
  }

  for (size_t slot = 0; slot < members.size(); ++slot) {
    MemberHeader header;
    header.pool_id = pool_id;
    header.member_id = member_ids[slot];
    header.member_index = static_cast<uint8_t>(slot);
    header.member_size = specs[slot].size;
    // The count fits in uint8_t because specs.size() was checked to be at most 16.
    header.member_count = static_cast<uint8_t>(specs.size());
    header.manifest = manifest;
    write_member_header(members[slot], header, layout_v3, ByteSpan());
  }
}

void format_v3(const std::vector<std::u16string>& paths, uint64_t size) {
  format_v3_members(make_member_image_specs(paths, size));
}

void format_v3_specs(const std::vector<MemberImageSpec>& specs) {
  format_v3_members(specs);
}

}  // namespace korven
