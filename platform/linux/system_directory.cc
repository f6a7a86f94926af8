#include "platform/system_directory.h"

#include <optional>
#include <string>

#include "platform/host_root.h"

namespace korven::platform {

size_t system_directory(char16_t* buffer, size_t capacity) {
  std::string root = host_root();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::optional<std::u16string> path = to_windows_path(root + "/Windows/System32");
  if (!path) return 0;
  if (path->size() + 1 > capacity) return path->size() + 1;
  path->copy(buffer, path->size());
  buffer[path->size()] = u'\0';
  return path->size();
}

}  // namespace korven::platform
