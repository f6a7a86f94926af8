#ifndef KORVEN_ENGINE_OPEN_POOL_H_
#define KORVEN_ENGINE_OPEN_POOL_H_

// Operations on a whole pool: formatting its members, opening them (each version's builder,
// then the shared assembly and recovery), growing a v6 pool into larger images, and scrubbing
// every stored block. The paths of member images, their repair sidecars and the helpers the
// formats share stand here too.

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

#endif  // KORVEN_ENGINE_OPEN_POOL_H_
