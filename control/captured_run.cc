#include "control/captured_run.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "control/child_output.h"
#include "control/handle_allowlist.h"
#include "control/sibling_tool.h"
#include "control/terminate_child.h"
#include "control/unique_handle.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/pipe_io.h"
#include "platform/win_error.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

constexpr uint32_t kPieceBytes = 4096;
constexpr uint32_t kFinalWaitMs = 1000;

}  // namespace

CapturedOutput run_captured(std::u16string_view program, std::u16string_view command_line,
                            const CapturedRunParams& params) {
  require_process_watcher();
  // The pipe: the read end stays here, the write end goes to the child. Created with neither
  // end inheritable and then the write end made so, so that the read end never is: a process
  // another thread starts meanwhile, inheriting everything, cannot hold the pipe open.
  platform::Handle read_raw, write_raw;
  if (!platform::create_pipe(read_raw, write_raw, false))
    platform::throw_last_error(params.pipe_error);
  UniqueHandle read_end(read_raw);
  UniqueHandle write_end(write_raw);
  if (!platform::set_handle_inheritable(write_end.get(), true)) {
    platform::throw_last_error(params.pipe_error);
  }

  UniqueHandle nul(platform::open_nul_device(true));
  if (!nul.valid()) platform::throw_last_error(params.input_error);

  std::optional<ProcessHandleAllowlist> general;
  std::optional<PartitionHandleAllowlist> partition;
  const void* list;
  if (params.partition_allowlist) {
    list = partition.emplace(write_end.get(), nul.get()).list();
  } else {
    list = general.emplace(std::vector<platform::Handle>{write_end.get(), nul.get()}).list();
  }

  platform::StartupInfo startup;
  startup.use_std_handles = true;
  startup.std_input = nul.get();
  startup.std_output = write_end.get();
  startup.std_error = write_end.get();
  startup.attribute_list = list;
  platform::ProcessInformation info;
  if (!platform::create_process(program, command_line, true,
                                platform::kCreateNoWindow | platform::kExtendedStartupInfoPresent,
                                nullptr, startup, info)) {
    platform::throw_last_error(params.start_error);
  }
  UniqueHandle process(info.process);
  UniqueHandle thread(info.thread);
  // Without our copies the pipe breaks once the child (and whatever inherited from it) closes it.
  write_end.close();
  nul.close();
  general.reset();
  partition.reset();
  const uint64_t start = platform::steady_clock_ms();

  auto pipe_failure = [&](const char* message) {
    uint32_t code = platform::last_error();
    if (params.wait_after_pipe_failure)
      platform::wait_for_process(process.get(), platform::kInfinite);
    platform::throw_windows_error(code, message);
  };

  CapturedOutput out;
  std::string collected;
  std::vector<char> piece(kPieceBytes);
  while (true) {
    uint32_t available = 0;
    if (!platform::peek_pipe(read_end.get(), available)) {
      if (platform::last_error() == platform::kErrorBrokenPipe) break;
      pipe_failure(params.inspect_error);
    }
    if (available > 0) {
      uint32_t n = std::min(available, kPieceBytes);
      if (!platform::read_exact(read_end.get(), piece.data(), n)) pipe_failure(params.read_error);
      if (collected.size() + n > kCapturedOutputCap) {
        if (!params.truncate_at_cap) {
          terminate_and_wait(process.get());
          throw std::runtime_error(params.cap_error);
        }
        out.truncated = true;
      }
      // Once the cap is hit nothing more is appended, not even a piece that would still fit.
      if (!out.truncated) collected.append(piece.data(), n);
      continue;
    }
    if (platform::wait_for_process(process.get(), 0) != platform::kWaitObject0) {
      if (params.deadline_ms && platform::steady_clock_ms() - start >= *params.deadline_ms) {
        terminate_and_wait(process.get());
        throw std::runtime_error(params.deadline_error);
      }
      platform::sleep_ms(params.poll_sleep_ms);
      continue;
    }
    // The child has ended: take what it wrote just before.
    if (platform::peek_pipe(read_end.get(), available) && available > 0) continue;
    break;
  }

  uint32_t waited = platform::wait_for_process(
      process.get(), params.unbounded_final_wait ? platform::kInfinite : kFinalWaitMs);
  if (waited != platform::kWaitObject0) {
    if (!params.unbounded_final_wait) {
      platform::terminate_process(process.get(), 1);
      if (params.wait_after_final_terminate) {
        platform::wait_for_process(process.get(), kTerminateWaitMs);
      }
    }
    throw std::runtime_error(params.final_wait_error);
  }
  if (!platform::get_exit_code_process(process.get(), out.exit_code)) {
    platform::throw_last_error(params.exit_status_error);
  }
  std::u16string replacement;
  for (const char* p = params.replacement; *p != '\0'; ++p) replacement.push_back(*p);
  out.text = decode_child_output(collected, replacement);
  return out;
}

}  // namespace korven
