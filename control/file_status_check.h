#ifndef KORVEN_CONTROL_FILE_STATUS_CHECK_H_
#define KORVEN_CONTROL_FILE_STATUS_CHECK_H_

#include <string_view>

#include "platform/file.h"

namespace korven {

// The status of what `path` names, links followed, as the throwing form of the standard status
// query gives it: a path that names nothing (its file or a folder on the way missing, or an
// unknown drive) answers exists = false; any other failure throws
// std::filesystem::filesystem_error carrying the Windows error.
platform::FileStatus status_or_throw(std::u16string_view path);

}  // namespace korven

#endif  // KORVEN_CONTROL_FILE_STATUS_CHECK_H_
