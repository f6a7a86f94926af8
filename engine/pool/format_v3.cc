// Formatting v3 pools: 2 to 16 images, each with the whole manifest.
#include <algorithm>
#include <utility>

#include "engine/error.h"
#include "engine/pool/format_devices.h"
#include "engine/pool/format_pool.h"
#include "engine/pool/format_support.h"

namespace korven {

// Every spec gets the same size. An empty path list yields no specs, which format_v3_members
// refuses as a bad geometry.
std::vector<MemberImageSpec> make_member_image_specs(const std::vector<std::u16string>& paths,
                                                     uint64_t size) {
  std::vector<MemberImageSpec> specs;
  for (const std::u16string& path : paths) specs.push_back({path, size});
  return specs;
}

void format_v3_members(const std::vector<MemberImageSpec>& specs) {
  // The lambda always throws, so a call to geometry() never returns.
  const auto geometry = [] {
    throw Error("unsupported v3 image geometry", ErrorCode::invalid_argument);
  };
  // The count is checked before any per-image work.
  if (specs.size() < 2 || specs.size() > 16) geometry();
  uint64_t capacity = 0;
  std::vector<std::u16string> keys;
  for (const MemberImageSpec& spec : specs) {
    if (spec.size < minimum_member_size(3) || spec.size >= (uint64_t{1} << 63) ||
        spec.size % layout_v3.block_size != 0) {
      geometry();
    }
    // Each member adds its size minus the data offset. The test before the sum catches a wrap: two
    // sizes just below 2^63 still fit in 64 bits, but a third such image trips it.
    const uint64_t usable = spec.size - layout_v3.data_offset;
    if (capacity > UINT64_MAX - usable) geometry();
    capacity += usable;
    // The checks run spec by spec, so a path problem in slot 0 is reported before a size problem
    // in slot 1.
    if (spec.path.empty() || !image_path_is_free(spec.path)) {
      throw Error("v3 format requires new image paths", ErrorCode::invalid_argument);
    }
    // Comparing keys, not text, catches one file spelled two ways, such as in different case or
    // through "..".
    std::u16string key = image_path_key(spec.path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      throw Error("v3 image paths must be distinct", ErrorCode::invalid_argument);
    }
    keys.push_back(std::move(key));
  }

  std::vector<uint64_t> sizes;
  for (const MemberImageSpec& spec : specs) sizes.push_back(spec.size);
  // The identities are drawn only after every spec has passed.
  const NewPoolIdentity identity = draw_pool_identity(sizes);

  std::vector<std::unique_ptr<MemberDevice>> devices;
  // Images are created and sized in slot order; if one fails, the earlier images stay on disk.
  for (const MemberImageSpec& spec : specs) {
    std::unique_ptr<DiskImage> image = create_member_image(spec.path);
    image->set_size(spec.size);
    devices.push_back(std::move(image));
  }
  // v3 gives every header the member count and the whole manifest.
  lay_down_pool(std::move(devices), identity, layout_v3);
  flush_member_image_folders(specs);
}

void format_v3(const std::vector<std::u16string>& paths, uint64_t size) {
  // format_v3 and format_v3_specs both end in format_v3_members; the first gives every image the
  // same size.
  format_v3_members(make_member_image_specs(paths, size));
}

void format_v3_specs(const std::vector<MemberImageSpec>& specs) {
  format_v3_members(specs);
}

}  // namespace korven
