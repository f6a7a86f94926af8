#include "platform/system_queries.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include "common/utf.h"
#include "platform/host_root.h"
#include "platform/linux/host_view_state.h"
#include "platform/linux/judged_program.h"
#include "platform/linux/trust_rule.h"
#include "platform/linux/trusted_path.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven::platform {
namespace {

constexpr uint32_t kErrorModNotFound = 126;

// The file the kernel maps at `base`, as /proc/self/maps names it: the absolute path the kernel
// keeps for it. The loader's own record of a library is the name it was loaded by, which for a
// relative name ("./x.so", a relative library folder) means the working folder of that moment:
// resolved later, after the caller changed folders, it would name a file elsewhere, and the
// programs beside it would be someone else's.
std::optional<std::string> mapped_file(ModuleHandle base) {
  std::ifstream maps("/proc/self/maps");
  if (!maps.is_open()) {
    // The loader keeps only the name a library was loaded by, which may be relative to a working
    // folder since left: no other source names the module's file.
    set_last_error_detail(kErrorModNotFound,
                          "/proc/self/maps cannot be read (no /proc mounted?): it is where the "
                          "module's own file is found");
    return std::nullopt;
  }
  const auto address = reinterpret_cast<uintptr_t>(base);
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %*s %lx %x:%x %lu%n", &start, &end, &offset, &major,
                    &minor, &inode, &consumed) != 6 ||
        address < start || address >= end) {
      continue;
    }
    size_t from = static_cast<size_t>(consumed);
    while (from < line.size() && line[from] == ' ') ++from;
    if (from == line.size() || line[from] != '/') break;  // no file behind the mapping
    // The kernel writes a newline in a name as \012.
    std::string path;
    for (size_t i = from; i < line.size(); ++i) {
      if (line.compare(i, 4, "\\012") == 0) {
        path.push_back('\n');
        i += 3;
      } else {
        path.push_back(line[i]);
      }
    }
    // A file removed since it was mapped is marked so; the folder it was loaded from is still
    // the module's folder. A file that really bears the mark is the one mapped.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || st.st_ino != inode) {
        path.resize(path.size() - kDeleted.size());
      }
    }
    return path;
  }
  set_last_error(kErrorModNotFound);
  return std::nullopt;
}

// The absolute host path of the module whose base is `base`.
std::optional<std::string> host_module_path(ModuleHandle base) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(base, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    set_last_error(kErrorModNotFound);
    return std::nullopt;
  }
  // The main program has no name in the link map; the kernel knows its file.
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') return mapped_file(base);
  char* resolved = ::realpath("/proc/self/exe", nullptr);
  if (resolved == nullptr) {
    const int err = errno;
    set_last_error_detail(win_error_from_errno(err),
                          "/proc/self/exe cannot be read (" + std::generic_category().message(err) +
                              "): it is where the program's own file is found");
    return std::nullopt;
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The host path of the module, read once in a call's view: a call asks for its module's folder
// for each program it starts.
std::optional<std::string> held_module_path(ModuleHandle module) {
  HostView* view = host_view();
  if (view == nullptr) return host_module_path(module);
  if (auto held = view->module_paths.find(module); held != view->module_paths.end()) {
    return held->second;
  }
  std::optional<std::string> host = host_module_path(module);
  if (host) view->module_paths.emplace(module, *host);
  return host;
}

// Why the host path `host` that the program's Windows path `path` maps to may name another file
// at the program's start: a name reached ignoring case (the exact spelling absent) in a folder
// others may add names to (sticky, as /tmp). One of them can make the exact spelling once the
// program was judged, and the start, which maps the same path again, would take theirs: an exact
// name always wins. nullopt when every name is exact, or lies where only this user and the
// system add names.
std::optional<std::string> spelling_refusal(std::u16string_view path, const std::string& host) {
  const std::u16string normal = without_verbatim_prefix(absolute_normal(path));
  std::vector<std::u16string_view> names;
  for (size_t at = root_name(normal).size(); at < normal.size();) {
    size_t end = normal.find(u'\\', at);
    if (end == std::u16string::npos) end = normal.size();
    if (end > at) names.emplace_back(normal.data() + at, end - at);
    at = end + 1;
  }
  size_t end = host.size();
  for (size_t i = names.size(); i-- > 0;) {
    const size_t slash = host.rfind('/', end - 1);
    if (slash == std::string::npos) return std::nullopt;
    const std::string_view name(host.data() + slash + 1, end - slash - 1);
    if (name != utf16_to_utf8(names[i])) {
      const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
      const UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat st;
      if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return "program " + host + " cannot be inspected";
      if (std::optional<std::string> why = distrust(fd.get(), st, Sticky::refused)) {
        return "program " + utf16_to_utf8_for_message(path) + " is reached by the spelling " +
               std::string(name) + " in " + folder +
               ", where others may add the spelling it names: that folder " + *why;
      }
    }
    end = slash;
  }
  return std::nullopt;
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

bool trusted_sibling_program(std::u16string_view path) {
  return !sibling_program_refusal(path).has_value();
}

std::optional<std::string> sibling_program_refusal(std::u16string_view path) {
  const std::optional<std::string> host = to_host_path(path);
  if (!host) {
    return "program " + utf16_to_utf8_for_message(path) + " has no host path (Windows error " +
           std::to_string(last_error()) + ")";
  }
  if (std::optional<std::string> why = spelling_refusal(path, *host)) return why;
  return judged_program_refusal(*host);
}

namespace detail {

std::optional<std::u16string> module_path(ModuleHandle module) {
  std::optional<std::string> host = held_module_path(module);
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
      checked_folder_in(HostRootInUse().get(), "Windows/System32", "system folder");
  return to_windows_path(folder.path());
}

}  // namespace detail
}  // namespace korven::platform
