#ifndef KORVEN_PLATFORM_ENVIRONMENT_BLOCK_H_
#define KORVEN_PLATFORM_ENVIRONMENT_BLOCK_H_

#include <optional>
#include <string>

namespace korven::platform {

// This process's environment as a Windows environment block (GetEnvironmentStringsW): every
// "name=value" entry followed by one NUL, in the order the process holds them, then one more
// NUL (so an empty environment is two NULs). Entries that are not valid UTF-8 on this host have
// no UTF-16 spelling and are left out. Returns nullopt with the last error set on failure.
std::optional<std::u16string> environment_strings();

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_ENVIRONMENT_BLOCK_H_
