#ifndef KORVEN_CONTROL_MOUNT_H_
#define KORVEN_CONTROL_MOUNT_H_

#include <string_view>

#include "config/mount_config.h"
#include "crypto/secure_string.h"

namespace korven {

// Mounts the pool of the config file at `config_path` on its drive with the mount program
// "korven-mount.exe" beside the module, and returns once the drive is ready; the mount program
// keeps running and holds the drive's mount event. `shown` is the config the user confirmed;
// `password` is null for none. In order: the path made absolute and lexically normal; the file
// read and checked against `shown`; the members checked by the command-line tool
// (run_discover_config; exit code 0 needed); the file read and checked once more; the password
// checked; the drive checked to be free; the program started (with the password handed over a
// pipe); then up to 80 polls 125 ms apart for the event and the drive.
// Throws, besides the errors of the parts it calls: std::runtime_error "configured member
// validation failed: " + the tool's output, "Korven password must be at most 4096 UTF-8 bytes"
// (more than a handoff frame carries), "drive already has a managed Korven mount", "drive
// letter is already occupied", "invalid Korven password or encrypted header" (the program ended
// with exit code 5 after a password), "Korven mount exited before becoming ready (exit <code>)"
// (code as signed 32-bit decimal), "Korven mount did not become ready within 10 seconds" (the
// program terminated); std::system_error "cannot create mount password pipe", "cannot read
// process environment", "cannot start Korven mount process", "cannot inspect Korven mount exit
// status". A failure before the start leaves no mount program; one after it leaves the program
// terminated or ended, except when a probe of the mount event fails during the wait.
void mount_pool(std::u16string_view config_path, const MountConfig& shown,
                const SecureString* password);

// Reads the config file and mounts it with that config as the shown one (mount_pool).
void mount_config_file(std::u16string_view config_path, const SecureString* password);

// Asks the mount program on the drive to unmount by setting the drive's mount event, and returns
// once the event has gone. Throws std::invalid_argument "drive must be an A-Z letter";
// std::runtime_error "no managed Korven mount on this drive" when the event cannot be opened for
// any reason, "Korven unmount did not finish within 10 seconds" (80 polls 125 ms apart; the
// mount program is not touched); std::system_error "cannot request Korven unmount".
void unmount_drive(char16_t letter);

}  // namespace korven

#endif  // KORVEN_CONTROL_MOUNT_H_
