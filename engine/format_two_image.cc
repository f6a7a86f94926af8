// Formatting v1 and v2 pools: two images of one size, no manifest.
#include <utility>

#include "engine/error.h"
#include "engine/format_pool.h"
#include "engine/format_support.h"
#include "engine/member_header_io.h"
#include "engine/pool_member.h"

namespace korven {

void format_two_image_pool(const std::u16string& path_a, const std::u16string& path_b,
                           uint64_t size, const FormatLayout& layout) {
  // These are the same minimums that minimum_member_size gives for versions 1 and 2. With v1's
  // block size of 1, any size from 8 MiB up passes the multiple check.
  const uint64_t minimum = layout.version == 1 ? 8 * kMiB : 256 * kMiB;
  if (size < minimum || size >= (uint64_t{1} << 63) || size % layout.block_size != 0) {
    throw Error("unsupported member image size", ErrorCode::invalid_argument);
  }
  // Equality here is an exact string comparison. format_v3 compares image_path_key values instead.
  if (path_a == path_b || !image_path_is_free(path_a) || !image_path_is_free(path_b)) {
    throw Error("format requires two new, distinct image paths", ErrorCode::invalid_argument);
  }

  // Ids are drawn only after every check has passed, so a refused call creates no image.
  const PoolId pool_id = random_identity();
  const std::vector<MemberId> member_ids = draw_member_ids(2, random_identity);

  std::unique_ptr<DiskImage> image_a = create_member_image(path_a);
  std::unique_ptr<DiskImage> image_b = create_member_image(path_b);
  image_a->set_size(size);
  image_b->set_size(size);
  PoolMember members[2] = {PoolMember(std::move(image_a), false),
                           PoolMember(std::move(image_b), false)};

  // Only v2 zeroes a journal block. v1 images get only their headers. Both writes finish before
  // either sync.
  if (layout.version == 2) {
    const std::vector<uint8_t> zeros(layout.block_size, 0);
    for (PoolMember& member : members)
      member.write(layout.journal_offset, zeros.data(), zeros.size());
    for (PoolMember& member : members) member.sync();
  }

  // The uint8_t slot serves directly as member_index.
  for (uint8_t slot = 0; slot < 2; ++slot) {
    MemberHeader header;
    header.pool_id = pool_id;
    header.member_id = member_ids[slot];
    header.member_index = slot;
    // Both headers state the same size, and they set no member count and no manifest.
    header.member_size = size;
    write_member_header(members[slot], header, layout, ByteSpan());
  }
}

void format_v1(const std::u16string& path_a, const std::u16string& path_b, uint64_t size) {
  format_two_image_pool(path_a, path_b, size, layout_v1);
}

void format_v2(const std::u16string& path_a, const std::u16string& path_b, uint64_t size) {
  format_two_image_pool(path_a, path_b, size, layout_v2);
}

}  // namespace korven
