/*
 * Copies this process's environment into a new block for the mount program's start. The WinFsp
 * folder is put first on Path, and the block is sorted and ends with a double NUL.
 */
#include "control/mount_environment.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/environment_block.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"

namespace korven {

std::u16string mount_environment_block(std::u16string_view folder) {
  std::optional<std::u16string> strings = platform::environment_strings();
  if (!strings) platform::throw_last_error("cannot read process environment");

  std::vector<std::u16string> entries;
  bool replaced = false;
  size_t at = 0;
  // Stops at the empty entry that ends the block.
  while (at < strings->size() && (*strings)[at] != u'\0') {
    size_t end = strings->find(u'\0', at);
    if (end == std::u16string::npos) end = strings->size();
    std::u16string_view entry(strings->data() + at, end - at);
    // For example, "PATH=C:\x" becomes "Path=<folder>;C:\x"; the name is rewritten as Path.
    if (entry.size() > 4 && entry[4] == u'=' &&
        platform::equal_ignore_case(entry.substr(0, 4), u"Path")) {
      entries.push_back(u"Path=" + std::u16string(folder) + u";" + std::u16string(entry.substr(5)));
      replaced = true;
    } else {
      entries.emplace_back(entry);
    }
    at = end + 1;
  }
  if (!replaced) entries.push_back(u"Path=" + std::u16string(folder));

  // Sorted case-insensitively, the order Windows keeps environment blocks in.
  std::sort(entries.begin(), entries.end(), [](const std::u16string& a, const std::u16string& b) {
    return platform::compare_ordinal_ignore_case(a, b) < 0;
  });
  std::u16string block;
  for (const std::u16string& entry : entries) {
    block += entry;
    block.push_back(u'\0');
  }
  // With an empty environment, the block is just "Path=<folder>", its NUL and this one.
  block.push_back(u'\0');
  return block;
}

}  // namespace korven
