#include "platform/system_directory.h"

#include <optional>
#include <string>

#include "platform/system_queries.h"

namespace korven::platform {

size_t system_directory(char16_t* buffer, size_t capacity) {
  std::optional<std::u16string> path = detail::system_directory_path();
  if (!path) return 0;
  if (path->size() + 1 > capacity) return path->size() + 1;
  path->copy(buffer, path->size());
  buffer[path->size()] = u'\0';
  return path->size();
}

}  // namespace korven::platform
