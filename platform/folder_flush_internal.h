#ifndef KORVEN_PLATFORM_FOLDER_FLUSH_INTERNAL_H_
#define KORVEN_PLATFORM_FOLDER_FLUSH_INTERNAL_H_

#include <string_view>

namespace korven::platform::detail {

// The system's own durable flush of a folder, after the test observer had its say. Each system
// has one; same contract as flush_folder_durable.
bool flush_folder_natively(std::u16string_view windows_folder);

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_FOLDER_FLUSH_INTERNAL_H_
