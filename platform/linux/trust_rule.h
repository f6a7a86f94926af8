#ifndef KORVEN_PLATFORM_LINUX_TRUST_RULE_H_
#define KORVEN_PLATFORM_LINUX_TRUST_RULE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one rule by which the Linux stand-in trusts a host object it relies on (a folder or link
// on the host root's way, the host root and the folders in it, a drive's target, the runtime and
// events folders, a program it starts): only this user and the system may change it. Whoever
// else could would choose the drives, the disks, or what runs as this user. Every judgement of
// an object's owner, mode or file system goes through here. Used inside platform/linux/ only.
namespace korven::platform {

// The effective user the rule trusts: read once in a call's view (host_view.h), as part of the
// one machine the call sees, else at each question.
uid_t effective_user();

// Whether a file of owner `owner` can be changed only by this user and the system: it belongs
// to the effective user or to root.
bool trusted_owner(uid_t owner);

// Whether a folder that others may write still keeps them from moving what they do not own.
enum class Sticky {
  suffices,  // a folder passed through: others may add names, not take this user's away
  refused,   // the object itself, or a program's folder: others could add another spelling
};

// Why the object open as `fd` (an O_PATH descriptor will do), whose status is `st`, is not
// trusted; nullopt when it is. The rule: it belongs to this user or root; neither others nor its
// group may write it, except a group that holds this user alone (no other account has it as its
// primary group or lists it as a member: a user-private group); with `sticky` set to suffices, a
// folder with the sticky bit may be writable by anyone; on a FUSE file system, the user named as
// the mount's user_id in the mount table (/proc/self/mountinfo) serves every answer, so the
// object is trusted only when that user is this user or root, and refused when the mount table
// cannot tell. The reason reads after the object's name: "belongs to another user (uid 1000)", "can
// be written by other users", "can be written by its group 100, which other accounts share", "lies
// on a FUSE file system served by user 1000", ...
// `passed_device` is the device of an object whose file system passed while a descriptor of it
// is still held open (so no other file system can have that number meanwhile): an object on the
// same device is on that file system, which is then not asked again.
std::optional<std::string> distrust(int fd, const struct stat& st, Sticky sticky,
                                    std::optional<dev_t> passed_device = std::nullopt);

// The same without the file system: the owner and mode rule alone, with `group_private` saying
// whether a group holds this user alone.
template <typename GroupPrivate>
std::optional<std::string> mode_distrust(const struct stat& st, Sticky sticky,
                                         GroupPrivate group_private);

// Whether the group `gid` holds the effective user alone in the system's account database (the
// host's own, never the host root's etc): this user has it as primary group or is named a member,
// no account other than this user's has it as its primary group, and no line of the group
// database with its number (a group may be listed twice under two names) names another account.
// False when the database cannot be read whole.
bool group_holds_caller_alone(gid_t gid);

// One account of the password database, as group_private_to needs it.
struct Account {
  std::string name;
  uid_t uid;
  gid_t gid;
};

// Whether the group `gid` with the member names `members` holds the user `caller` alone, given
// every account of the system: `caller` has it as primary group or is named among its members, no
// other account has it as primary group, and every member named is an account of `caller` (a
// name without an account counts as another user's).
bool group_private_to(gid_t gid, const std::vector<std::string>& members,
                      const std::vector<Account>& accounts, uid_t caller);

// Who serves the FUSE mount with device number `dev`, from the text of a mountinfo file: the
// user_id of its super options. nullopt when no FUSE mount of that device is listed or it names
// no user_id.
std::optional<uid_t> fuse_server(std::string_view mountinfo, dev_t dev);

// The rule of a folder only this user may enter: the events folder. Why the folder `st` is not
// one (not this user's, or open to group or others); nullopt when it is.
std::optional<std::string> private_distrust(const struct stat& st);

template <typename GroupPrivate>
std::optional<std::string> mode_distrust(const struct stat& st, Sticky sticky,
                                         GroupPrivate group_private) {
  if (!trusted_owner(st.st_uid))
    return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  const bool sticky_folder =
      sticky == Sticky::suffices && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if (S_ISLNK(st.st_mode) || sticky_folder) return std::nullopt;
  if ((st.st_mode & S_IWOTH) != 0) return "can be written by other users";
  if ((st.st_mode & S_IWGRP) != 0 && !group_private(st.st_gid)) {
    return "can be written by its group " + std::to_string(st.st_gid) +
           ", which other accounts share";
  }
  return std::nullopt;
}

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_TRUST_RULE_H_
