#ifndef KORVEN_PLATFORM_LINUX_TRUSTED_PATH_H_
#define KORVEN_PLATFORM_LINUX_TRUSTED_PATH_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/trust_rule.h"
#include "platform/linux/unique_fd.h"

// Host paths walked name by name through descriptors, every folder and link on the way judged by
// the trust rule (trust_rule.h): the host root and the folders in it, the drives of its table,
// the parents of the runtime folders, and the programs the module starts. Whoever can change the
// host root chooses the drive table, the disks, the mount table and the programs the module
// starts from the system folder, so the stand-in takes only a host root that no other user can
// change, and looks into it only through the folder it checked: a folder put at the same path
// afterwards is never read. Used inside platform/linux/ only.
namespace korven::platform {

// The home folder of the effective user in the password database; nullopt when the account
// has no entry or its entry names no absolute folder.
std::optional<std::string> account_home();

// A host root that passed the check, or a folder in it that passed the same check, held open:
// lookups under it go through its descriptor (openat and the like), never through its path again.
class HostRootFolder {
 public:
  HostRootFolder(std::string path, int held, std::vector<std::string> missing);
  HostRootFolder(HostRootFolder&& other) noexcept = default;
  HostRootFolder& operator=(HostRootFolder&&) = delete;
  HostRootFolder(const HostRootFolder&) = delete;
  HostRootFolder& operator=(const HostRootFolder&) = delete;

  // The real path of the folder; where it does not exist yet, the real path of the deepest folder
  // above it that does, with the names still missing below it.
  const std::string& path() const { return path_; }
  // The names below the deepest existing folder that are still to be made, outermost first.
  const std::vector<std::string>& missing_names() const { return missing_; }

  // The descriptor (O_PATH) of the host root, or -1 when it did not exist at the check: then it
  // has no drive table and no system folders.
  int fd() const { return missing_.empty() ? held_.get() : -1; }

  // The host root's descriptor, made first when it did not exist: each missing folder is made
  // with mode 0700 in the one above it, and what is there afterwards is checked as the host root
  // is. The check let a missing host root pass only when no other user can make folders where
  // it goes, so whatever is found was made by this user or root. Returns -1 with the last error
  // set when a folder cannot be made, or ERROR_ACCESS_DENIED (5) when what is there fails the
  // check.
  int create();

 private:
  std::string path_;
  UniqueFd
      held_;  // the host root, or, while it is missing, the deepest folder above it that exists
  std::vector<std::string> missing_;  // the names below `held_` still to be made, outermost first
};

// Checks the host root `configured` and holds it: its real path, once it is known that only this
// user and the system can change it. The path is resolved as written, as the system would, but
// name by name through descriptors from "/" (a relative one from the working directory), and
// everything on the way is judged by the trust rule (trust_rule.h): every folder passed through,
// a sticky bit sufficing; every link passed through (its folder is judged first), which is then
// followed by reading it and walking on from its folder or from "/". The folder reached, when it
// exists, must pass the rule without the sticky bit. One that does not exist yet passes only
// when the deepest folder above it that exists passes the rule without the sticky bit: otherwise
// someone else could make it first; a link that leads to nothing is refused. What was checked is
// what is held. Throws std::runtime_error with a message that names the folder or link at fault
// and the rule it failed otherwise: "host root R leads through the link L, which other users can
// change: it belongs to another user (uid 1000)", "... lies in F, which other users can change:
// it ...", "host root R can be written by other users", "... is not a folder", "... does not
// exist and lies in F, where other users can create it first: it ...", "... leads through the
// broken link L".
HostRootFolder checked_host_root(const std::string& configured);

// The folder `relative` of `root` (names such as "dosdevices" or "Windows/System32"), walked
// from the host root's descriptor and checked as the host root is, with `kind` ("drive table",
// "system folder") opening each refusal in place of "host root". Whoever could change such a
// folder would choose what the host root holds there. Where `root` does not exist yet, nothing
// is in it: the answer is missing as well.
HostRootFolder checked_folder_in(const HostRootFolder& root, const std::string& relative,
                                 const std::string& kind);

// The folder that holds the last name of the absolute path `path` (trailing separators aside),
// reached as checked_host_root reaches folders and judged as the folders above a host root are;
// the last name is put in `last`, unopened, for the caller to judge. Returns its descriptor
// (O_PATH, close-on-exec). Throws std::runtime_error, opened by `kind`, when it cannot be
// reached or others can change it.
int checked_parent(const std::string& path, std::string& last, const std::string& kind);

// Why the absolute path `path` does not lead to a program that only this user and the system can
// change; nullopt when it does. Reached as checked_host_root reaches folders (every folder and
// link on the way judged by the trust rule, a sticky bit sufficing for a folder), it is a regular
// file that passes the rule, in a folder that passes it without the sticky bit (where others may
// add names they could add another spelling of its name). Whoever could change it, or put
// another file in its place, would choose what runs as this user. The reason names the program
// and the object at fault: "program P can be written by other users", "program P lies in F,
// which other users can change: it ...", "program P does not exist", ... When it passes and
// `judged` is given, the status of the file judged is put there.
std::optional<std::string> program_refusal(const std::string& path, struct stat* judged = nullptr);

// Whether program_refusal finds nothing against `path`.
bool trusted_program(const std::string& path);

// The real path of the folder that the entry `name` of `folder` leads to, reached as
// checked_host_root reaches folders: every link and folder on the way, the one reached included,
// judged by the trust rule with a sticky bit sufficing. nullopt when the entry leads to no folder
// or through anything another user could change: another user could point it anywhere at any
// time. In the second case `refusal` names the entry, the object at fault and the rule ("drive
// c: leads to F, which other users can change: it can be written by other users"); it is left
// empty when the entry leads to nothing.
std::optional<std::string> checked_entry_target(const HostRootFolder& folder,
                                                const std::string& name, std::string& refusal);
std::optional<std::string> checked_entry_target(const HostRootFolder& folder,
                                                const std::string& name);

// The host folder that drive `letter` stands for in the drive table of `root` (its entry
// resolved to a real path), or "/" for Z: when `root` has no table; nullopt when the letter
// names no folder there. The mappings of host_root.h answer through it.
std::optional<std::string> drive_folder(const HostRootFolder& root, char16_t letter);

// The host root in use, checked and held: the folder named by KORVEN_HOST_ROOT, or
// ".korven-host" in $HOME, or in the account's home when HOME is unset or empty. Throws
// std::runtime_error when it is refused or there is no home folder.
HostRootFolder open_host_root();

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_TRUSTED_PATH_H_
