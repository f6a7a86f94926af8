#ifndef KORVEN_ENGINE_POOL_REPAIR_SIDECAR_H_
#define KORVEN_ENGINE_POOL_REPAIR_SIDECAR_H_

#include <string>

namespace korven {

// An offline repair of a v4 to v6 member leaves an undo file beside the image until it has
// finished. While anything lies under that name the member may be half repaired, so the pool
// must not be opened, not even read-only.

// Returns the name of the repair sidecar of the member image at `image_path`: the path made
// absolute and lexically normal, with ".korven-check-undo" appended to its last component.
// Throws std::system_error when a relative path cannot be made absolute.
std::u16string repair_sidecar_path(const std::u16string& image_path);

// Returns whether anything at all (file, folder, link, even a dangling one) lies under the
// repair sidecar name of `image_path`.
// Throws std::system_error when the name cannot be examined for another reason than that
// nothing is there.
bool repair_sidecar_exists(const std::u16string& image_path);

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_REPAIR_SIDECAR_H_
