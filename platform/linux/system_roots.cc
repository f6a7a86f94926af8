#include "platform/linux/system_roots.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/linux/host_root_check.h"

namespace korven::platform {
namespace {

std::string root_of(const char* name) {
  // Whether the folder is there is asked of the host root that was checked.
  const HostRootFolder root = open_host_root();
  struct stat st;
  if (root.fd() >= 0 && ::fstatat(root.fd(), name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    return root.path() + "/" + name;
  }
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
