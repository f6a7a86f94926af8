#ifndef KORVEN_PLATFORM_LINUX_SWAP_LISTS_H_
#define KORVEN_PLATFORM_LINUX_SWAP_LISTS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The two host lists of swap areas behind the stand-in's page-file values (registry.h), parsed
// from their bytes. Used inside platform/ only.
namespace korven::platform {

// The areas of a kernel swaps list: after the line of column titles, each line's first field
// (octal escapes such as "\040" decoded) and whether its second, the type, is "file". Lines of
// fewer than two fields are skipped.
std::vector<std::pair<std::string, bool>> parse_swaps(std::string_view text);

// The first field of every "swap" line of an fstab (its third field is "swap"; comment lines
// and lines of fewer than three fields are skipped): a path, octal escapes decoded, or a tag
// (UUID=, PARTUUID=, LABEL=, ...) as written.
std::vector<std::string> parse_fstab_swaps(std::string_view text);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_SWAP_LISTS_H_
