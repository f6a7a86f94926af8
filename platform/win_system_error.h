#ifndef KORVEN_PLATFORM_WIN_SYSTEM_ERROR_H_
#define KORVEN_PLATFORM_WIN_SYSTEM_ERROR_H_

#include <cstdint>
#include <string>
#include <system_error>

namespace korven::platform {

// The error category of Windows error numbers: the "system" category of the system we present.
// Its message() is win_error_text of the code (the system's own text on Windows, the stand-in's
// table on Linux), so a std::system_error built from it reads "<what failed>: Access is denied.".
const std::error_category& windows_category();

// Throws std::system_error with `code` in windows_category() and `message` as what failed.
[[noreturn]] void throw_windows_error(uint32_t code, const std::string& message);

// Throws std::system_error from the calling thread's last Windows error (last_error()) with
// `message` as what failed, followed by the error's detail when there is one (win_error.h). Read
// the last error before anything else can overwrite it: call this directly after the failing
// platform call.
[[noreturn]] void throw_last_error(const std::string& message);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_WIN_SYSTEM_ERROR_H_
