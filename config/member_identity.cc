/*
 * Decides whether two member paths name one file. Each path is turned into a comparable form, the
 * weakly canonical one or else the absolute lexically normal one, and the forms are compared
 * ignoring case. Only when they differ is the file system asked whether both paths are the same
 * file.
 */
#include "config/member_identity.h"

#include <cstdint>
#include <optional>

#include "platform/path_identity.h"
#include "platform/win_path.h"

namespace korven {

std::u16string comparable_path(std::u16string_view path) {
  std::optional<std::u16string> canonical = platform::weakly_canonical(path);
  std::u16string form = canonical ? std::move(*canonical) : platform::require_absolute_normal(path);
  for (char16_t& unit : form) {
    if (unit == u'/') unit = u'\\';
  }
  return form;
}

bool same_member_path(std::u16string_view a, std::u16string_view b) {
  // Forms of 2^31 units or more skip the text comparison and fall through to same_file.
  constexpr size_t kComparableLimit = size_t{1} << 31;
  std::u16string first = comparable_path(a);
  std::u16string second = comparable_path(b);
  if (first.size() < kComparableLimit && second.size() < kComparableLimit &&
      platform::equal_ignore_case(first, second)) {
    return true;
  }
  // The paths as given, not their comparable forms: the file system decides.
  return platform::same_file(a, b).value_or(false);
}

}  // namespace korven
