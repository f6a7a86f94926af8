#include "platform/module_file.h"

#include <mutex>

#include "platform/system_queries.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

std::mutex g_override_mutex;
std::optional<std::u16string> g_override;

}  // namespace

size_t module_file_name(ModuleHandle module, char16_t* buffer, size_t capacity) {
  std::optional<std::u16string> path;
  {
    std::lock_guard lock(g_override_mutex);
    path = g_override;
  }
  if (!path) {
    path = detail::module_path(module);
    if (!path) return 0;
  }
  if (capacity == 0) {
    set_last_error(kErrorInsufficientBuffer);
    return 0;
  }
  if (path->size() + 1 <= capacity) {
    path->copy(buffer, path->size());
    buffer[path->size()] = u'\0';
    return path->size();
  }
  path->copy(buffer, capacity - 1);
  buffer[capacity - 1] = u'\0';
  set_last_error(kErrorInsufficientBuffer);
  return capacity;
}

void set_module_file_for_testing(std::optional<std::u16string> windows_path) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(windows_path);
}

}  // namespace korven::platform
