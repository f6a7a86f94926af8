// Formatting v1 and v2 pools: two images of one size, no manifest.
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/pool/format_devices.h"
#include "engine/pool/format_pool.h"
#include "engine/pool/format_support.h"

namespace korven {

void format_two_image_pool(const std::u16string& path_a, const std::u16string& path_b,
                           uint64_t size, const FormatLayout& layout) {
  // The minimum depends on the version: 8 MiB for v1 and 256 MiB for v2.
  const uint64_t minimum = minimum_member_size(layout.version);
  if (size < minimum || size >= (uint64_t{1} << 63) || size % layout.block_size != 0) {
    throw Error("unsupported member image size", ErrorCode::invalid_argument);
  }
  // This compares the paths as exact text, and all checks run before any image is created, so a
  // refusal leaves nothing on disk.
  if (path_a == path_b || !image_path_is_free(path_a) || !image_path_is_free(path_b)) {
    throw Error("format requires two new, distinct image paths", ErrorCode::invalid_argument);
  }

  // The manifest holds each slot's member id and size; the v1 and v2 headers take only the id and
  // size, not the manifest itself.
  const NewPoolIdentity identity = draw_pool_identity({size, size});

  // image_a is created before image_b, so if the second creation throws, the first image remains
  // on disk. Neither image is sized until both exist.
  std::unique_ptr<DiskImage> image_a = create_member_image(path_a);
  std::unique_ptr<DiskImage> image_b = create_member_image(path_b);
  image_a->set_size(size);
  image_b->set_size(size);
  std::vector<std::unique_ptr<MemberDevice>> devices;
  devices.push_back(std::move(image_a));
  devices.push_back(std::move(image_b));
  // The images close when lay_down_pool returns, before their folders are flushed.
  lay_down_pool(std::move(devices), identity, layout);
  flush_member_image_folders({path_a, path_b});
}

void format_v1(const std::u16string& path_a, const std::u16string& path_b, uint64_t size) {
  // format_v1 and format_v2 differ only in the layout they pass.
  format_two_image_pool(path_a, path_b, size, layout_v1);
}

void format_v2(const std::u16string& path_a, const std::u16string& path_b, uint64_t size) {
  format_two_image_pool(path_a, path_b, size, layout_v2);
}

}  // namespace korven
