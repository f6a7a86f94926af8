// The mount config exports: load, save, save under a given pool name, and the encryption query.

#include "bridge/arguments.h"
#include "bridge/export_frame.h"
#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "config/mount_config.h"
#include "config/mount_config_writer.h"
#include "control/pool_password.h"
#include "platform/file.h"
#include "platform/path_identity.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

// {"path":<config path made absolute and lexically normal>}
std::string saved_path_document(std::u16string_view config_path) {
  std::string doc = "{\"path\":";
  append_json_string(doc, platform::require_absolute_normal(config_path));
  doc.push_back('}');
  return doc;
}

// Whether anything stands at the path (links followed), failing when that cannot be told.
bool config_path_exists(std::u16string_view config_path) {
  auto status = platform::file_status(config_path);
  if (!status) platform::throw_last_error("cannot examine the config path");
  return status->exists;
}

}  // namespace
}  // namespace korven

using namespace korven;

extern "C" int32_t korven_bridge_load_config(const char16_t* config_path, char** out) {
  return run_export(out, [&] {
    MountConfig config = read_mount_config(read_wide_argument(config_path, "config path", true));
    std::string doc = "{\"drive\":";
    append_json_drive(doc, config.drive);
    doc += ",\"name\":";
    append_json_string(doc, config.name);
    doc += ",\"requireEncrypted\":";
    append_json_bool(doc, config.require_encrypted);
    doc += ",\"members\":";
    append_json_string_array(doc, config.members);
    doc.push_back('}');
    return doc;
  });
}

extern "C" int32_t korven_bridge_save_config(const char16_t* config_path, uint32_t drive,
                                             const char16_t* const* member_paths,
                                             uint32_t member_count, int32_t require_encrypted,
                                             char** out) {
  return run_export(out, [&] {
    std::u16string path = read_wide_argument(config_path, "config path", true);
    MountConfig config;  // named "Korven", encryption required, until told otherwise
    config.drive = read_drive_argument(drive);
    config.members = read_member_path_list(member_paths, member_count);
    config.require_encrypted = require_encrypted != 0;
    // Saving over an existing config keeps its pool name; a file there that is not a valid
    // config fails the save here, before anything is written.
    if (config_path_exists(path)) config.name = read_mount_config(path).name;
    write_mount_config(config, path);
    return saved_path_document(path);
  });
}

extern "C" int32_t korven_bridge_save_named_config(const char16_t* config_path,
                                                   const char16_t* pool_name, uint32_t drive,
                                                   const char16_t* const* member_paths,
                                                   uint32_t member_count, int32_t require_encrypted,
                                                   char** out) {
  return run_export(out, [&] {
    std::u16string path = read_wide_argument(config_path, "config path", true);
    MountConfig config;
    config.drive = read_drive_argument(drive);
    config.name = read_wide_argument(pool_name, "pool name", true);
    config.members = read_member_path_list(member_paths, member_count);
    config.require_encrypted = require_encrypted != 0;
    write_mount_config(config, path);  // applies the pool name rules
    return saved_path_document(path);
  });
}

extern "C" int32_t korven_bridge_config_is_encrypted(const char16_t* config_path, char** out) {
  return run_export(out, [&] {
    MountConfig config = read_mount_config(read_wide_argument(config_path, "config path", true));
    // A plain pool under a config that requires encryption is an error, not false.
    std::string doc = "{\"encrypted\":";
    append_json_bool(doc, pool_is_encrypted(config));
    doc.push_back('}');
    return doc;
  });
}
