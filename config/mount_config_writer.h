#ifndef KORVEN_CONFIG_MOUNT_CONFIG_WRITER_H_
#define KORVEN_CONFIG_MOUNT_CONFIG_WRITER_H_

#include <string>
#include <string_view>

#include "config/mount_config.h"

namespace korven {

// Stores `config` as the mount config file `destination`, atomically: a reader of the
// destination sees the old file or the complete new one, and a file the reader would refuse is
// never put in place. The text has one fixed layout; members in the destination's folder (or
// below it, or near it) are written relative to it, others absolute. Members of `config` are
// taken as member_in_folder names them against the destination's config_folder; a lower-case
// drive is accepted. A destination whose names Windows' rules refuse as given
// (valid_windows_path_names) fails as creating the temporary file beside it would, before
// anything is created.
// Throws std::invalid_argument for a bad destination or config (including a destination that
// is one of the config's own members), std::runtime_error for text that is not valid Unicode
// and for any refusal of the read-back (the reader's message), std::system_error (Windows
// category) for a failing file operation. On failure the destination keeps its old content and
// no temporary file remains.
void write_mount_config(const MountConfig& config, std::u16string_view destination);

// Appends `text` to `out` as a config JSON string: quoted, '"' and '\' escaped with a backslash,
// U+0000-U+001F as \u00xx (lower-case hex), everything else as UTF-8. Throws
// std::runtime_error "invalid Unicode text" for an unpaired surrogate.
void append_config_json_string(std::string& out, std::u16string_view text);

}  // namespace korven

#endif  // KORVEN_CONFIG_MOUNT_CONFIG_WRITER_H_
