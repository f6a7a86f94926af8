#ifndef KORVEN_CONFIG_MEMBER_PATH_H_
#define KORVEN_CONFIG_MEMBER_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace korven {

// A member path as the config reader accepts it, or the rule it broke.
struct MemberPathResult {
  std::u16string path;          // absolute, lexically normal, '\' only; set when error is null
  const char* error = nullptr;  // the reader's message for the broken rule
};

// Applies the reader's member path rules to the decoded text of one "members" entry: not empty,
// no control characters, no device namespace, a complete UNC form, a complete Windows root or
// none (then taken relative to `config_folder`), a file name, and not equal ignoring case to any
// path in `accepted`.
MemberPathResult resolve_member_path(std::u16string_view text, std::u16string_view config_folder,
                                     const std::vector<std::u16string>& accepted);

// Returns `member` taken relative to the absolute `folder` the way Windows appends a path to a
// folder: a relative member is joined to it, a member starting with a separator goes to the
// root of the folder's drive, and a member with a root name of its own is returned as written.
// Not normalised.
std::u16string append_to_folder(std::u16string_view folder, std::u16string_view member);

}  // namespace korven

#endif  // KORVEN_CONFIG_MEMBER_PATH_H_
