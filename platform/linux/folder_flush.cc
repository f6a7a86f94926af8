// A folder's durable flush on the host: the folder's own fsync, reached through the drive table.
#include <optional>
#include <string>

#include "platform/folder_flush_internal.h"
#include "platform/host_root.h"
#include "platform/linux/fd_io.h"
#include "platform/win_path.h"

namespace korven::platform::detail {

bool flush_folder_natively(std::u16string_view windows_folder) {
  const std::optional<std::string> host_folder = to_host_path(as_folder_path(windows_folder));
  return host_folder && flush_host_folder(*host_folder);
}

}  // namespace korven::platform::detail
