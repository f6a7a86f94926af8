#include "platform/linux/swap_lists.h"

#include <sstream>

#include "platform/linux/mount_table.h"

namespace korven::platform {

std::vector<std::pair<std::string, bool>> parse_swaps(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);  // the column titles
  std::vector<std::pair<std::string, bool>> areas;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type)) continue;
    areas.emplace_back(unescape_octal(name), type == "file");
  }
  return areas;
}

std::vector<std::string> parse_fstab_swaps(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  std::vector<std::string> specs;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string spec, folder, type;
    if (!(fields >> spec >> folder >> type) || spec.starts_with('#') || type != "swap") continue;
    specs.push_back(spec.starts_with('/') ? unescape_octal(spec) : spec);
  }
  return specs;
}

}  // namespace korven::platform
