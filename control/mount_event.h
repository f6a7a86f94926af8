#ifndef KORVEN_CONTROL_MOUNT_EVENT_H_
#define KORVEN_CONTROL_MOUNT_EVENT_H_

namespace korven {

// Returns whether the drive's mount event exists, that is, whether the drive carries a mount of
// this system's mount program. The letter is upper-cased first. Throws std::invalid_argument
// "drive must be an A-Z letter", and std::system_error "cannot inspect Korven mount event" for a
// failure other than the event's absence.
bool mount_event_exists(char16_t letter);

// Returns whether the drive's root path is present (its drive type is anything but "no root
// directory"): some volume, share or mount holds the letter.
bool drive_root_is_present(char16_t letter);

}  // namespace korven

#endif  // KORVEN_CONTROL_MOUNT_EVENT_H_
