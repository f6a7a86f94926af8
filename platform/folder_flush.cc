// The durable folder flush both systems share: the test observer, then the system's own flush.
#include <mutex>
#include <utility>

#include "platform/file.h"
#include "platform/folder_flush_internal.h"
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
  uint32_t error = kErrorSuccess;
  if (observer) error = observer(windows_folder);
  if (error == kErrorSuccess) {
    if (detail::flush_folder_natively(windows_folder)) return true;
    error = last_error();
  }
  // A file system that cannot flush folders at all (a network share refuses the open for
  // writing, or the flush itself) leaves nothing more to make durable; real failures, such as a
  // write fault or a folder that is gone, still fail.
  if (error == kErrorAccessDenied || error == kErrorNotSupported ||
      error == kErrorInvalidFunction) {
    return true;
  }
  set_last_error(error);
  return false;
}

void set_folder_flush_observer_for_testing(
    std::function<uint32_t(std::u16string_view windows_folder)> observer) {
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  g_observer = std::move(observer);
}

}  // namespace korven::platform
