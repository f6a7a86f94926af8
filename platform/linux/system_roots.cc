#include "platform/linux/system_roots.h"

#include "platform/linux/trusted_path.h"

namespace korven::platform {
namespace {

std::string root_of(const char* name) {
  // Whoever could change the folder would choose the disks, mounts and devices the layer sees,
  // so it is checked as the host root is, through the host root that was checked.
  const HostRootFolder folder = checked_folder_in(open_host_root(), name, "system folder");
  return folder.fd() >= 0 ? folder.path() : std::string("/") + name;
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
