#ifndef KORVEN_CONTROL_SIBLING_TOOL_H_
#define KORVEN_CONTROL_SIBLING_TOOL_H_

#include <string>
#include <string_view>

namespace korven {

// Returns the absolute path of the file `name` in the folder of the module that holds this code.
// Throws std::system_error "cannot locate Korven backend module" when the module cannot be
// found, std::runtime_error "cannot locate Korven backend module path" when its file name cannot
// be read whole, std::runtime_error "required Korven tool is missing beside the backend module"
// when the result is not a regular file (absent, a folder, anything else) or is one the platform
// refuses to start (platform::trusted_sibling_program: on Linux one that another user could
// change), and passes a status failure other than absence on (status_or_throw).
std::u16string tool_path_beside_module(std::u16string_view name);

// Checks that the program the platform starts every child under (platform::process_watcher_name:
// none on Windows, korven-watch on Linux) lies beside the module, as tool_path_beside_module does
// and with its errors: without it no child can start, so its absence is a missing Korven tool.
void require_process_watcher();

// The messages of locate_beside_module.
struct LocateMessages {
  const char* module;       // std::system_error: the module cannot be found
  const char* module_path;  // std::runtime_error: its file name cannot be read
  const char* missing;      // std::runtime_error: no regular file, or one that is refused
};

// tool_path_beside_module with other messages.
std::u16string locate_beside_module(std::u16string_view name, const LocateMessages& messages);

}  // namespace korven

#endif  // KORVEN_CONTROL_SIBLING_TOOL_H_
