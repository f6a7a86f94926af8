#ifndef KORVEN_CONFIG_MEMBER_IDENTITY_H_
#define KORVEN_CONFIG_MEMBER_IDENTITY_H_

#include <string>
#include <string_view>

namespace korven {

// Returns the form in which two paths are compared as text: the weakly canonical form (links of
// the existing part resolved, the rest lexically normal), or, when that cannot be had, the path
// made absolute and lexically normal; separators as '\'. Throws std::system_error only when a
// relative path cannot be made absolute.
std::u16string comparable_path(std::u16string_view path);

// Returns true when `a` and `b` name the same file: their comparable forms are equal ignoring
// case, or both exist and are one file (hard links and other aliases included). A path that
// does not exist never matches a different text. Throws only as comparable_path does.
bool same_member_path(std::u16string_view a, std::u16string_view b);

}  // namespace korven

#endif  // KORVEN_CONFIG_MEMBER_IDENTITY_H_
