#ifndef KORVEN_ENGINE_POOL_OPEN_POOL_H_
#define KORVEN_ENGINE_POOL_OPEN_POOL_H_

// Opening image pools (open_pool.cc): the Pool::open functions of pool.h over each version's
// builder (PoolState::construct_v3_images to construct_v6, pool_state.h), and the opener the
// v1 and v2 pools share, declared here. The assembly every builder ends with is in
// pool_assemble.cc; the rest of this folder has headers of its own (format_pool.h,
// grow_pool.h, repair_sidecar.h, path_presence.h; scrub.cc defines Pool::scrub).

#include <string>

#include "engine/layout/format_layout.h"
#include "engine/state/pool.h"

namespace korven {

// Opens a v1 or v2 pool on its two member images, read-write, and returns its handle.
// Requires: `layout` is layout_v1 or layout_v2.
// Throws Error invalid_argument "pool members must be different images" when both paths name
// one file, the image open errors (a file given twice fails in its second exclusive open), and
// everything PoolState::assemble throws.
Pool open_two_image_pool(const std::u16string& path_a, const std::u16string& path_b,
                         const FormatLayout& layout);

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_OPEN_POOL_H_
