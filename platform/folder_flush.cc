#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/fd_io.h"
#include "platform/file.h"
#include "platform/host_root.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

std::mutex g_observer_mutex;
std::function<uint32_t(std::u16string_view)> g_observer;

}  // namespace

bool flush_folder_durable(std::u16string_view windows_folder) {
  std::function<uint32_t(std::u16string_view)> observer;
  {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) {
    if (const uint32_t error = observer(windows_folder); error != 0) {
      set_last_error(error);
      return false;
    }
  }
  const std::optional<std::string> host_folder = to_host_path(windows_folder);
  return host_folder && flush_host_folder(*host_folder);
}

void set_folder_flush_observer_for_testing(
    std::function<uint32_t(std::u16string_view windows_folder)> observer) {
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  g_observer = std::move(observer);
}

}  // namespace korven::platform
