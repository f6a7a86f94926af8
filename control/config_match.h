#ifndef KORVEN_CONTROL_CONFIG_MATCH_H_
#define KORVEN_CONTROL_CONFIG_MATCH_H_

#include <string_view>

#include "config/mount_config.h"

namespace korven {

// Checks that the config read again from the file still says what the user was shown, in this
// order: the drive (the shown one upper-cased), the name (case counts), require_encrypted, the
// number of members, then each member by position: the shown member as the config names it
// (member_in_folder, against config_folder of `config_path`, absolute and lexically normal) must
// name the same file as the re-read one.
// Throws std::invalid_argument "drive must be an A-Z letter" for a bad shown drive, and
// std::runtime_error "mount config changed since it was shown; reload and review it" at the
// first mismatch; errors of the path comparison pass through.
void check_config_matches_shown(const MountConfig& reread, const MountConfig& shown,
                                std::u16string_view config_path);

}  // namespace korven

#endif  // KORVEN_CONTROL_CONFIG_MATCH_H_
