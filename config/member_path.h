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

// Whether a member path names its file by itself, whoever reads it (a config file, a caller
// saving one, a caller showing one): a drive letter, a colon and a separator ("C:\x", "C:/x"),
// or two leading separators (a network path, or a device form the reader then refuses). Any
// other member is taken relative to the config's folder.
bool names_own_file(std::u16string_view member);

// Returns `member` as a config in the absolute `folder` names it: as written when it names its
// own file, else appended to the folder the way Windows appends a path to a folder (a relative
// member is joined to it, a member starting with one separator goes to the root of the folder's
// drive, "C:x" is joined to the folder when it is on drive C: and else taken as written).
// Not normalised.
std::u16string member_in_folder(std::u16string_view folder, std::u16string_view member);

}  // namespace korven

#endif  // KORVEN_CONFIG_MEMBER_PATH_H_
