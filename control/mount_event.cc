/*
 * Probes whether a drive carries this system's mount, by opening its named event, and whether
 * anything holds the drive letter.
 */
#include "control/mount_event.h"

#include "control/drive_letter.h"
#include "control/unique_handle.h"
#include "platform/host_root.h"
#include "platform/named_event.h"
#include "platform/win_error.h"
#include "platform/win_system_error.h"

namespace korven {

bool mount_event_exists(char16_t letter) {
  UniqueHandle event(platform::open_event(mount_event_name(letter)));
  if (event.valid()) return true;
  uint32_t code = platform::last_error();
  // Not found or an invalid handle both mean no event; any other error throws.
  if (code == platform::kErrorFileNotFound || code == platform::kErrorInvalidHandle) return false;
  platform::throw_last_error("cannot inspect Korven mount event");
}

bool drive_root_is_present(char16_t letter) {
  return platform::drive_in_use(upper_drive_letter(letter));
}

}  // namespace korven
