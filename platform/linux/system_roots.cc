#include "platform/linux/system_roots.h"

#include <sys/stat.h>

#include "platform/host_root.h"

namespace korven::platform {
namespace {

std::string root_of(const char* name) {
  std::string under_host = host_root() + "/" + name;
  struct stat st;
  if (::stat(under_host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return under_host;
  return std::string("/") + name;
}

}  // namespace

std::string sys_root() {
  return root_of("sys");
}
std::string dev_root() {
  return root_of("dev");
}
std::string proc_root() {
  return root_of("proc");
}
std::string etc_root() {
  return root_of("etc");
}
std::string run_root() {
  return root_of("run");
}

std::string system_path(const std::string& host_path) {
  for (const char* name : {"sys", "dev", "proc", "etc", "run"}) {
    const std::string folder = std::string("/") + name;
    if (host_path == folder || host_path.starts_with(folder + "/")) {
      return root_of(name) + host_path.substr(folder.size());
    }
  }
  return host_path;
}

}  // namespace korven::platform
