#ifndef KORVEN_PLATFORM_LINUX_HOST_VIEW_STATE_H_
#define KORVEN_PLATFORM_LINUX_HOST_VIEW_STATE_H_

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/trusted_path.h"
#include "platform/linux/volume_table.h"

// What a HostViewScope (platform/host_view.h) holds for its thread, filled as the call first
// needs each part. Used inside platform/linux/ only.
namespace korven::platform {

struct HostView {
  // Set once the call starts a program: from then on the view holds nothing (host_view()).
  bool let_go = false;
  std::optional<HostRootFolder> root;
  // The drives found so far, by upper-case letter, with the real path of their targets.
  std::map<char16_t, std::string> drives;
  // Whether `drives` is the whole table as last read, not only the letters asked for.
  bool whole_table = false;
  // The host folder of each system folder ("sys", "dev", ...), in the host root or the host's.
  std::map<std::string, std::string> system_folders;
  // The disk and volume layer's tables (volume_table.h), each read at the call's first need:
  // the devices and volumes, the mounts with the volume each lies on, and the drive roots in
  // use with the kernel name of the device each lies on ("" for none).
  std::shared_ptr<const VolumeTable> volumes;
  std::shared_ptr<const VolumeMounts> mounts;
  std::optional<std::vector<std::pair<std::u16string, std::string>>> drive_devices;
  // The effective user, read at the call's first need.
  std::optional<uid_t> effective_user;
  // The host path of each module asked for, by its base address.
  std::map<const void*, std::string> module_paths;
  // The programs found trusted, by host path, with the identity (device, inode) of the file
  // judged: only this user and the system can change a way that passed, so the same file at the
  // same path needs no second walk.
  std::map<std::string, std::pair<dev_t, ino_t>> trusted_programs;
};

// The calling thread's view; nullptr outside every scope, and once the call has let go of it.
HostView* host_view();

// Ends what the calling thread's view holds, for the rest of its call. A program the call starts
// runs as the user and may change the host while it runs or before it ends (a mount program adds
// its drive, a tool may relink one): the call must then see the host as it is, so each later
// lookup reads it again, as outside a scope. What was read before the start answers nothing
// after it.
void let_go_of_host_view();

// The host root for one lookup: the one the thread's view holds (checked at the call's first
// need of it), else one checked now and held by this object alone. Throws as open_host_root.
class HostRootInUse {
 public:
  HostRootInUse();
  HostRootInUse(const HostRootInUse&) = delete;
  HostRootInUse& operator=(const HostRootInUse&) = delete;
  const HostRootFolder& get() const { return *root_; }

 private:
  std::optional<HostRootFolder> own_;
  const HostRootFolder* root_;
};

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_HOST_VIEW_STATE_H_
