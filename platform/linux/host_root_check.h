#ifndef KORVEN_PLATFORM_LINUX_HOST_ROOT_CHECK_H_
#define KORVEN_PLATFORM_LINUX_HOST_ROOT_CHECK_H_

#include <optional>
#include <string>
#include <vector>

// Whoever can change the host root chooses the drive table, the disks, the mount table and the
// programs the module starts from the system folder, so the stand-in takes only a host root that
// no other user can change, and looks into it only through the folder it checked: a folder put
// at the same path afterwards is never read. Used inside platform/linux/ only.
namespace korven::platform {

// The home folder of the effective user in the password database; nullopt when the account
// has no entry or its entry names no absolute folder.
std::optional<std::string> account_home();

// `path` made absolute and resolved through its symbolic links as far as it exists, the rest
// (which does not exist yet) appended as written without "." parts, repeated or trailing
// separators; ".." there goes up lexically.
// Throws std::runtime_error naming the path when its existing part cannot be inspected.
std::string real_path_so_far(const std::string& path);

// A host root that passed the check, held open: lookups under it go through its descriptor
// (openat and the like), never through its path again.
class HostRootFolder {
 public:
  HostRootFolder(std::string path, int held, std::vector<std::string> missing);
  ~HostRootFolder();
  HostRootFolder(HostRootFolder&& other) noexcept;
  HostRootFolder& operator=(HostRootFolder&&) = delete;
  HostRootFolder(const HostRootFolder&) = delete;
  HostRootFolder& operator=(const HostRootFolder&) = delete;

  // The real path of the host root.
  const std::string& path() const { return path_; }

  // The descriptor (O_PATH) of the host root, or -1 when it did not exist at the check: then it
  // has no drive table and no system folders.
  int fd() const { return missing_.empty() ? held_ : -1; }

  // The host root's descriptor, made first when it did not exist: each missing folder is made
  // with mode 0700 in the one above it, and what is there afterwards is checked as the host root
  // is. The check let a missing host root pass only when no other user can make folders where
  // it goes, so whatever is found was made by this user or root. Returns -1 with the last error
  // set when a folder cannot be made, or ERROR_ACCESS_DENIED (5) when what is there fails the
  // check.
  int create();

 private:
  std::string path_;
  int held_;  // the host root, or, while it is missing, the deepest folder above it that exists
  std::vector<std::string> missing_;  // the names below `held_` still to be made, outermost first
};

// Checks the host root `configured` and holds it: its real path, once it is known that only this
// user and the system can change it. The folder (when it exists) and every folder above it
// belong to the effective user or to root and none can be written by group or others, except
// that a folder above it may if its sticky bit keeps others from moving what they do not own.
// A host root that does not exist yet passes only when the deepest folder above it that exists
// cannot be written by group or others at all, sticky or not: there anyone could make it first.
// Each folder is checked as it is opened, through the one above it, so what was checked is what
// is held. Throws std::runtime_error with a message that names the folder at fault otherwise.
HostRootFolder checked_host_root(const std::string& configured);

// The host folder that drive `letter` stands for in the drive table of `root` (its entry
// resolved to a real path), or "/" for Z: when `root` has no table; nullopt when the letter
// names no folder there. The mappings of host_root.h answer through it.
std::optional<std::string> drive_folder(const HostRootFolder& root, char16_t letter);

// The host root in use, checked and held: the folder named by KORVEN_HOST_ROOT, or
// ".korven-host" in $HOME, or in the account's home when HOME is unset or empty. Throws
// std::runtime_error when it is refused or there is no home folder.
HostRootFolder open_host_root();

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_HOST_ROOT_CHECK_H_
