#include "platform/system_queries.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host_root.h"
#include "platform/linux/host_root_check.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

constexpr uint32_t kErrorModNotFound = 126;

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

namespace detail {

std::optional<std::u16string> module_path(ModuleHandle module) {
  std::optional<std::string> host = host_module_path(module);
  if (!host) return std::nullopt;
  return to_windows_path(*host);
}

bool process_token_elevation(uint32_t& elevation) {
  elevation = ::geteuid() == 0 ? 1 : 0;
  return true;
}

std::optional<std::u16string> system_directory_path() {
  // The programs started from the system directory are the ones whoever can change it chooses.
  const HostRootFolder folder =
      checked_folder_in(open_host_root(), "Windows/System32", "system folder");
  return to_windows_path(folder.path());
}

}  // namespace detail
}  // namespace korven::platform
