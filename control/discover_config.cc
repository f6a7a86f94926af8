/*
 * Runs the command-line tool's discover-config command on a config path and hands back its exit
 * code and combined output. The path is refused when it is empty or when its names break Windows'
 * rules. Otherwise it is made absolute and normal, quoted into a command line and run through
 * run_captured with this file's fixed limits.
 */
#include "control/discover_config.h"

#include <stdexcept>
#include <vector>

#include "control/captured_run.h"
#include "control/command_line.h"
#include "control/sibling_tool.h"
#include "platform/path_identity.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

// Polls every 25 ms with a 30 s deadline. Output past the cap fails rather than being cut, and no
// partition allow-list is used.
constexpr CapturedRunParams kDiscoverRun{
    .pipe_error = "cannot create Korven output pipe",
    .input_error = "cannot prepare Korven tool input",
    .start_error = "cannot start Korven tool",
    .inspect_error = "cannot read Korven tool output",
    .read_error = "cannot receive Korven tool output",
    .exit_status_error = "cannot read Korven tool exit code",
    .cap_error = "Korven tool output exceeds 1 MiB",
    .deadline_error = "Korven tool did not finish within 30 seconds",
    .final_wait_error = "Korven tool did not exit after closing output",
    .replacement = "Korven tool returned unreadable text",
    .poll_sleep_ms = 25,
    .deadline_ms = 30000,
    .partition_allowlist = false,
    .truncate_at_cap = false,
    .unbounded_final_wait = false,
    .wait_after_final_terminate = false,
    .wait_after_pipe_failure = false,
};

}  // namespace

ToolResult run_discover_config(std::u16string_view config_path) {
  // Refused before the tool is even located.
  if (config_path.empty()) throw std::invalid_argument("mount config path is empty");
  std::u16string tool = tool_path_beside_module(u"korvenctl.exe");
  // The tool is handed the normal form, so the names are judged as given: "//?/C:/p/x.json."
  // would reach it as "\\?\C:\p\x.json.", a file no other program reaches by that text.
  if (!platform::valid_windows_path_names(config_path)) {
    platform::throw_windows_error(platform::kErrorInvalidName, "cannot examine the config path");
  }
  std::vector<std::u16string> arguments{u"discover-config",
                                        platform::require_absolute_normal(config_path)};
  std::u16string command_line = build_command_line(tool, arguments);
  CapturedOutput run = run_captured(tool, command_line, kDiscoverRun);
  // The exit code is not judged here; mount_pool, for one, treats anything but 0 as a failure.
  return ToolResult{run.exit_code, std::move(run.text)};
}

}  // namespace korven
