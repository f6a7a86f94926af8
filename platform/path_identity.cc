#include "platform/path_identity.h"

#include <filesystem>
#include <system_error>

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

std::optional<std::u16string> weakly_canonical(std::u16string_view windows_path) {
  // The host mapping folds "." and ".." lexically first, as Windows does before the file system
  // sees a path, and spells existing names as they are stored.
  std::optional<std::string> host = to_host_path(windows_path);
  if (!host) return std::nullopt;
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(*host, ec);
  if (ec) {
    set_last_error_from_errno(ec.value());
    return std::nullopt;
  }
  return to_windows_path(resolved.native());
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
