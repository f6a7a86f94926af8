#ifndef KORVEN_CONTROL_DISCOVER_CONFIG_H_
#define KORVEN_CONTROL_DISCOVER_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korven {

// The result of one run of the command-line tool.
struct ToolResult {
  uint32_t exit_code = 0;
  // Everything the tool wrote to standard output and error, interleaved as written, decoded by
  // decode_child_output ("Korven tool returned unreadable text" when undecodable).
  std::u16string output;
};

// Runs "korvenctl.exe" beside the module with "discover-config" and the config path made
// absolute and lexically normal, as a captured run: 25 ms idle polls, 30 s deadline, 1 MiB cap.
// Returns its exit code and output without judging them; the tool has ended then.
// Throws std::invalid_argument "mount config path is empty"; the failures of
// tool_path_beside_module and build_command_line; std::system_error when the path cannot be
// made absolute, "cannot examine the config path" (ERROR_INVALID_NAME) for a path whose names
// Windows' rules refuse as given (valid_windows_path_names), "cannot create Korven output pipe",
// "cannot prepare Korven tool input", the allow-list's messages, "cannot start Korven tool",
// "cannot read Korven tool output" (a failed pipe query; the tool is left running), "cannot receive
// Korven tool output" (a failed read; the tool is left running), "cannot read Korven tool exit
// code"; std::runtime_error "Korven tool output exceeds 1 MiB" and "Korven tool did not finish
// within 30 seconds" (the tool terminated with exit code 1 and waited for up to 1,000 ms), "Korven
// tool did not exit after closing output" (it did not end within 1,000 ms of the pipe breaking;
// terminated).
ToolResult run_discover_config(std::u16string_view config_path);

}  // namespace korven

#endif  // KORVEN_CONTROL_DISCOVER_CONFIG_H_
