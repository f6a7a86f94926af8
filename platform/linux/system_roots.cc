#include "platform/linux/system_roots.h"

#include "platform/linux/host_view_state.h"
#include "platform/linux/trusted_path.h"

namespace korven::platform {
namespace {

std::string checked_root_of(const char* name) {
  // Whoever could change the folder would choose the disks, mounts and devices the layer sees,
  // so it is checked as the host root is, through the host root that was checked.
  const HostRootFolder folder = checked_folder_in(HostRootInUse().get(), name, "system folder");
  return folder.fd() >= 0 ? folder.path() : std::string("/") + name;
}

// The folder as the call's view holds it, else checked now.
std::string root_of(const char* name) {
  HostView* view = host_view();
  if (view == nullptr) return checked_root_of(name);
  auto held = view->system_folders.find(name);
  if (held == view->system_folders.end()) {
    held = view->system_folders.emplace(name, checked_root_of(name)).first;
  }
  return held->second;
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
