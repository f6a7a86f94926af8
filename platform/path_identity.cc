#include "platform/path_identity.h"

#include "platform/file.h"
#include "platform/host_root.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"

namespace korven::platform {

std::u16string require_absolute_normal(std::u16string_view windows_path) {
  std::u16string normal = absolute_normal(windows_path);
  if (!normal.empty() && !is_absolute(normal)) {
    throw_last_error("cannot make the path absolute");
  }
  return normal;
}

std::optional<bool> same_file(std::u16string_view a, std::u16string_view b) {
  std::optional<FileStatus> first = file_status(a);
  if (!first) return std::nullopt;
  std::optional<FileStatus> second = file_status(b);
  if (!second) return std::nullopt;
  if (!first->exists || !second->exists) {
    set_last_error(kErrorFileNotFound);
    return std::nullopt;
  }
  return first->device == second->device && first->inode == second->inode;
}

}  // namespace korven::platform
