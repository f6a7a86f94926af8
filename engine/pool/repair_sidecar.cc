/*
 * Derives a member image's repair sidecar name from its absolute normal path and reports whether
 * anything occupies that name.
 */
#include "engine/pool/repair_sidecar.h"

#include "engine/pool/path_presence.h"
#include "platform/path_identity.h"

namespace korven {

std::u16string repair_sidecar_path(const std::u16string& image_path) {
  return platform::require_absolute_normal(image_path) + u".korven-check-undo";
}

bool repair_sidecar_exists(const std::u16string& image_path) {
  return something_exists_at(repair_sidecar_path(image_path));
}

}  // namespace korven
