// The status query both systems share: the test observer, then the system's own query.
#include <mutex>
#include <utility>

#include "platform/file.h"
#include "platform/file_status_internal.h"

namespace korven::platform {
namespace {

std::mutex g_observer_mutex;
std::function<void(std::u16string_view)> g_observer;

}  // namespace

std::optional<FileStatus> file_status(std::u16string_view windows_path) {
  std::function<void(std::u16string_view)> observer;
  {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) observer(windows_path);
  return detail::file_status_natively(windows_path);
}

void set_file_status_observer_for_testing(
    std::function<void(std::u16string_view windows_path)> observer) {
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  g_observer = std::move(observer);
}

}  // namespace korven::platform
