#ifndef KORVEN_TESTS_SUPPORT_SHARED_GROUP_H_
#define KORVEN_TESTS_SUPPORT_SHARED_GROUP_H_

// Groups for tests of the Linux stand-in's trust rule, which lets a file's group write it only
// where that group holds the caller alone.
#include <sys/types.h>
#include <unistd.h>

#include <optional>

#include "platform/linux/trust_rule.h"

namespace korven::test {

// A group that holds accounts other than this user's (nogroup, the primary group of nobody), to
// which this process can give a file; nullopt where there is none or giving a file to a group
// one is not in is not allowed (it needs root).
inline std::optional<gid_t> shared_group() {
  constexpr gid_t kNoGroup = 65534;
  if (::geteuid() != 0 || platform::group_holds_caller_alone(kNoGroup)) return std::nullopt;
  return kNoGroup;
}

// Whether this user's primary group holds this user alone (a user-private group).
inline bool own_group_is_private() {
  return platform::group_holds_caller_alone(::getegid());
}

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_SHARED_GROUP_H_
