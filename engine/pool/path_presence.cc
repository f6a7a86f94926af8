#include "engine/pool/path_presence.h"

#include "engine/pool/format_support.h"
#include "platform/file.h"

namespace korven {

bool something_exists_at(const std::u16string& path) {
  // The status query follows links; the second test also sees a link that leads nowhere.
  return !image_path_is_free(path) || platform::path_exists(path);
}

}  // namespace korven
