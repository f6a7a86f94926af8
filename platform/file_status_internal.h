#ifndef KORVEN_PLATFORM_FILE_STATUS_INTERNAL_H_
#define KORVEN_PLATFORM_FILE_STATUS_INTERNAL_H_

#include <optional>
#include <string_view>

#include "platform/file.h"

namespace korven::platform::detail {

// The system's own status query, after the test observer has seen the path. Each system has one;
// same contract as file_status.
std::optional<FileStatus> file_status_natively(std::u16string_view windows_path);

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_FILE_STATUS_INTERNAL_H_
