#ifndef KORVEN_CONTROL_CAPTURED_RUN_H_
#define KORVEN_CONTROL_CAPTURED_RUN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korven {

// The largest output a captured run collects, in bytes; exactly this much is kept whole.
inline constexpr size_t kCapturedOutputCap = 1048576;

// What a captured run says when a step fails, and how it behaves at its limits.
struct CapturedRunParams {
  // std::system_error (the Windows error of the step): the output pipe cannot be created or its
  // read end made non-inheritable; NUL cannot be opened; the process cannot be started; the
  // pipe query fails (other than with a broken pipe); a pipe read fails; the exit code cannot
  // be read.
  const char* pipe_error;
  const char* input_error;
  const char* start_error;
  const char* inspect_error;
  const char* read_error;
  const char* exit_status_error;
  // std::runtime_error: more than kCapturedOutputCap bytes (unless truncating); the deadline
  // passed; the process did not end after the pipe broke.
  const char* cap_error;
  const char* deadline_error;
  const char* final_wait_error;
  // Text of output that cannot be decoded.
  const char* replacement;

  uint32_t poll_sleep_ms;
  // Measured on the steady clock from just after the start; compared only in polls without
  // waiting output. None: no deadline.
  std::optional<uint32_t> deadline_ms;
  // Build the allow-list with the partition helper's messages (PartitionHandleAllowlist) instead
  // of ProcessHandleAllowlist's.
  bool partition_allowlist;
  // At the cap: drop this piece and every later one, keep reading and mark the output truncated,
  // instead of terminating the child (exit code 1), waiting up to 1,000 ms and failing.
  bool truncate_at_cap;
  // After the pipe broke: wait for the child without limit (failing only if the wait fails),
  // instead of waiting 1,000 ms and then terminating it.
  bool unbounded_final_wait;
  // After a terminate that follows the 1,000 ms final wait, wait up to 1,000 ms more.
  bool wait_after_final_terminate;
  // After a failed pipe query or read: wait without limit for the child to end before failing,
  // instead of failing at once and leaving it running.
  bool wait_after_pipe_failure;
};

// What a captured run collected.
struct CapturedOutput {
  uint32_t exit_code = 0;
  std::u16string text;     // decoded by decode_child_output with the run's replacement
  bool truncated = false;  // only when truncate_at_cap
};

// Runs `program` with `command_line` (built and checked by the caller): standard input is the
// NUL device, standard output and error one pipe, no window, this process's environment and
// current directory, and the child inherits exactly the pipe's write end and NUL. Collects the
// output in pieces of at most 4,096 bytes, polling with the run's sleep, until the pipe breaks
// (or the child has ended and nothing waits), then waits for the child and reads its exit code.
// Every handle of the run is closed before it returns or throws. Throws the errors of
// require_process_watcher first.
CapturedOutput run_captured(std::u16string_view program, std::u16string_view command_line,
                            const CapturedRunParams& params);

}  // namespace korven

#endif  // KORVEN_CONTROL_CAPTURED_RUN_H_
