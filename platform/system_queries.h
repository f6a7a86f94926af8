#ifndef KORVEN_PLATFORM_SYSTEM_QUERIES_H_
#define KORVEN_PLATFORM_SYSTEM_QUERIES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/module_file.h"

// What the system itself answers behind the seam's own sources: the test overrides of
// module_file.h and elevation.h, the sized buffer of system_directory.h. Each build defines these.
// Used inside platform/ only. Failures set the last error.
namespace korven::platform::detail {

// The Windows path of a loaded module's file.
std::optional<std::u16string> module_path(ModuleHandle module);

// The elevation of this process's token: non-zero with administrative rights.
bool process_token_elevation(uint32_t& elevation);

// The Windows path of the system directory (see system_directory.h).
std::optional<std::u16string> system_directory_path();

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_SYSTEM_QUERIES_H_
