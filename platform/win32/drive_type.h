#ifndef KORVEN_PLATFORM_WIN32_DRIVE_TYPE_H_
#define KORVEN_PLATFORM_WIN32_DRIVE_TYPE_H_

#include <cstdint>
#include <functional>
#include <string_view>

namespace korven::platform::win32 {

// For tests of the Windows build: while set, get_drive_type (and so drive_in_use) asks `answer`
// instead of GetDriveTypeW, with the root path as given, so types a test system cannot produce
// (DRIVE_UNKNOWN, say) can be shown. An empty function restores the system's answers.
// Process-wide; set it only while nothing else asks.
void set_drive_type_for_testing(std::function<uint32_t(std::u16string_view root_path)> answer);

}  // namespace korven::platform::win32

#endif  // KORVEN_PLATFORM_WIN32_DRIVE_TYPE_H_
