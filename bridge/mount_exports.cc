// The exports that change what the machine shows: mount, unmount and the list of mounts.

#include "bridge/arguments.h"
#include "bridge/export_frame.h"
#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "bridge/password_argument.h"
#include "config/mount_config.h"
#include "control/mount.h"
#include "control/mount_event.h"

namespace korven {
namespace {

// {"drive":"X:","mounted":<mounted>}
std::string drive_document(char16_t drive, bool mounted) {
  std::string doc = "{\"drive\":";
  append_json_drive(doc, drive);
  doc += ",\"mounted\":";
  append_json_bool(doc, mounted);
  doc.push_back('}');
  return doc;
}

// Completes the shown config from the arguments both mount exports share, mounts, and answers.
std::string mount_shown_config(const std::u16string& path, MountConfig& shown,
                               const char16_t* const* member_paths, uint32_t member_count,
                               int32_t require_encrypted, const char16_t* password,
                               uint32_t password_length) {
  shown.members = read_member_path_list(member_paths, member_count);
  shown.require_encrypted = require_encrypted != 0;
  std::optional<SecureString> secret = read_password_argument(password, password_length);
  // The mount re-reads the file and refuses it unless it still says what the user was shown.
  mount_pool(path, shown, secret ? &*secret : nullptr);
  return drive_document(shown.drive, true);
}

}  // namespace
}  // namespace korven

using namespace korven;

extern "C" int32_t korven_bridge_mount_config(const char16_t* config_path, uint32_t drive,
                                              const char16_t* const* member_paths,
                                              uint32_t member_count, int32_t require_encrypted,
                                              const char16_t* password, uint32_t password_length,
                                              char** out) {
  return run_export(out, [&] {
    std::u16string path = read_wide_argument(config_path, "config path", true);
    MountConfig shown;
    shown.drive = read_drive_argument(drive);
    // Only the pool name is taken from the file; the rest is what the caller showed the user.
    shown.name = read_mount_config(path).name;
    return mount_shown_config(path, shown, member_paths, member_count, require_encrypted, password,
                              password_length);
  });
}

extern "C" int32_t korven_bridge_mount_named_config(
    const char16_t* config_path, const char16_t* pool_name, uint32_t drive,
    const char16_t* const* member_paths, uint32_t member_count, int32_t require_encrypted,
    const char16_t* password, uint32_t password_length, char** out) {
  return run_export(out, [&] {
    std::u16string path = read_wide_argument(config_path, "config path", true);
    MountConfig shown;
    shown.drive = read_drive_argument(drive);
    shown.name = read_wide_argument(pool_name, "pool name", true);
    return mount_shown_config(path, shown, member_paths, member_count, require_encrypted, password,
                              password_length);
  });
}

extern "C" int32_t korven_bridge_unmount(uint32_t drive, char** out) {
  return run_export(out, [&] {
    char16_t letter = read_drive_argument(drive);
    unmount_drive(letter);
    return drive_document(letter, false);
  });
}

extern "C" int32_t korven_bridge_mounts(char** out) {
  return run_export(out, [] {
    std::string doc = "{\"mountedDrives\":[";
    bool first = true;
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
      if (!mount_event_exists(letter)) continue;
      if (!first) doc.push_back(',');
      first = false;
      append_json_drive(doc, letter);
    }
    doc += "]}";
    return doc;
  });
}
