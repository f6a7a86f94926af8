#include "platform/module_file.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/host_root.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

constexpr uint32_t kErrorModNotFound = 126;

std::mutex g_override_mutex;
std::optional<std::u16string> g_override;

// The absolute host path of the module whose base is `base`.
std::optional<std::string> host_module_path(ModuleHandle base) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(base, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    set_last_error(kErrorModNotFound);
    return std::nullopt;
  }
  // The main program has no name in the link map; the kernel knows its file.
  const char* name = (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
                         ? map->l_name
                         : "/proc/self/exe";
  char* resolved = ::realpath(name, nullptr);
  if (resolved == nullptr) {
    set_last_error_from_errno(errno);
    return std::nullopt;
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

std::optional<ModuleHandle> module_from_address(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    set_last_error(kErrorModNotFound);
    return std::nullopt;
  }
  return info.dli_fbase;
}

size_t module_file_name(ModuleHandle module, char16_t* buffer, size_t capacity) {
  std::optional<std::u16string> path;
  {
    std::lock_guard lock(g_override_mutex);
    path = g_override;
  }
  if (!path) {
    std::optional<std::string> host = host_module_path(module);
    if (!host) return 0;
    path = to_windows_path(*host);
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
