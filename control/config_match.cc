#include "control/config_match.h"

#include <stdexcept>
#include <string>

#include "config/member_identity.h"
#include "config/member_path.h"
#include "control/drive_letter.h"
#include "platform/win_path.h"

namespace korven {
namespace {

[[noreturn]] void changed() {
  throw std::runtime_error("mount config changed since it was shown; reload and review it");
}

// "C:\..." or "\\...": a path that names one place by itself. The config reader
// (resolve_member_path, config/member_path.cc) and writer (resolve_member,
// config/mount_config_writer.cc) decide the same by their own rules; keep the three in step.
bool is_rooted_as_shown(std::u16string_view path) {
  if (path.size() >= 3 && path[1] == u':' && platform::is_separator(path[2])) {
    char16_t c = path[0];
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
  }
  return path.size() >= 2 && platform::is_separator(path[0]) && platform::is_separator(path[1]);
}

}  // namespace

void check_config_matches_shown(const MountConfig& reread, const MountConfig& shown,
                                std::u16string_view config_path) {
  if (reread.drive != upper_drive_letter(shown.drive)) changed();
  if (reread.name != shown.name) changed();
  if (reread.require_encrypted != shown.require_encrypted) changed();
  if (reread.members.size() != shown.members.size()) changed();
  const std::u16string folder = platform::parent_path(config_path);
  for (size_t i = 0; i < shown.members.size(); ++i) {
    const std::u16string& member = shown.members[i];
    std::u16string expected =
        is_rooted_as_shown(member) ? member : append_to_folder(folder, member);
    if (!same_member_path(reread.members[i], expected)) changed();
  }
}

}  // namespace korven
