#include <filesystem>
#include <system_error>

#include "platform/host_root.h"
#include "platform/path_identity.h"
#include "platform/win_error.h"

namespace korven::platform {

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

}  // namespace korven::platform
