/*
 * Compares a re-read mount config with the one the user was shown, and throws one fixed message at
 * the first difference. Members are compared by position, after each shown one is resolved against
 * the config's folder.
 */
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

}  // namespace

void check_config_matches_shown(const MountConfig& reread, const MountConfig& shown,
                                std::u16string_view config_path) {
  if (reread.drive != upper_drive_letter(shown.drive)) changed();
  if (reread.name != shown.name) changed();
  if (reread.require_encrypted != shown.require_encrypted) changed();
  // Checked before the loop so that reread.members[i] stays in range.
  if (reread.members.size() != shown.members.size()) changed();
  const std::u16string folder = config_folder(config_path);
  for (size_t i = 0; i < shown.members.size(); ++i) {
    if (!same_member_path(reread.members[i], member_in_folder(folder, shown.members[i]))) {
      changed();
    }
  }
}

}  // namespace korven
