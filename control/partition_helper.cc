/*
 * Runs the partition PowerShell script to preview or apply a partition change, and returns its
 * text and disk token. A validated request becomes named script parameters. PowerShell is found
 * under the system directory and refused unless it is a regular file that sibling_program_refusal
 * accepts. The script beside the module is held open for the whole run and its SHA-256 compared
 * with the build's pinned digest. The run goes through run_captured with the preview or apply
 * limits, and a nonzero exit or a missing token fails.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf.h"
#include "control/captured_run.h"
#include "control/command_line.h"
#include "control/file_status_check.h"
#include "control/partition_digest.h"
#include "control/partition_request.h"
#include "control/sibling_tool.h"
#include "control/unique_handle.h"
#include "crypto/sha256.h"
#include "platform/module_file.h"
#include "platform/pipe_io.h"
#include "platform/shared_read_file.h"
#include "platform/system_directory.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

constexpr size_t kPathCapacity = 32768;
constexpr uint64_t kMaxScriptBytes = 1048576;

// A preview stops after 60 s or 1 MiB of output, and after its last terminate it waits for the
// helper to end.
constexpr CapturedRunParams kPreviewRun{
    .pipe_error = "cannot create partition helper output pipe",
    .input_error = "cannot prepare partition helper input",
    .start_error = "cannot start partition helper",
    .inspect_error = "cannot inspect partition helper output",
    .read_error = "cannot read partition helper output",
    .exit_status_error = "cannot read partition helper exit status",
    .cap_error = "partition preview output exceeds 1 MiB",
    .deadline_error = "partition preview did not finish within 60 seconds",
    .final_wait_error = "partition helper did not finish; inspect disk state before retrying",
    .replacement = "Partition helper returned unreadable output",
    .poll_sleep_ms = 50,
    .deadline_ms = 60000,
    .partition_allowlist = true,
    .truncate_at_cap = false,
    .unbounded_final_wait = false,
    .wait_after_final_terminate = true,
    .wait_after_pipe_failure = false,
};

// An apply is never cut off by a deadline or by output size: output past the cap is cut with a
// note, and the final wait has no bound. It also waits after a pipe failure.
constexpr CapturedRunParams kApplyRun{
    .pipe_error = kPreviewRun.pipe_error,
    .input_error = kPreviewRun.input_error,
    .start_error = kPreviewRun.start_error,
    .inspect_error = kPreviewRun.inspect_error,
    .read_error = kPreviewRun.read_error,
    .exit_status_error = kPreviewRun.exit_status_error,
    .cap_error = nullptr,
    .deadline_error = nullptr,
    .final_wait_error = kPreviewRun.final_wait_error,
    .replacement = kPreviewRun.replacement,
    .poll_sleep_ms = 50,
    .deadline_ms = std::nullopt,
    .partition_allowlist = true,
    .truncate_at_cap = true,
    .unbounded_final_wait = true,
    .wait_after_final_terminate = false,
    .wait_after_pipe_failure = true,
};

std::u16string decimal(uint64_t value) {
  return utf8_to_utf16(std::to_string(value));
}

std::vector<std::u16string> script_arguments(const PartitionRequest& r, bool apply) {
  std::vector<std::u16string> args = {
      u"-Action",
      partition_action_name(r.action),
      u"-DiskNumber",
      decimal(r.disk_number),
      u"-ExpectedDiskBytes",
      decimal(r.expected_disk_bytes),
      u"-ExpectedDiskGuid",
      r.disk_guid,
      u"-ExpectedPartitionNumber",
      decimal(r.partition_number),
      u"-ExpectedPartitionGuid",
      r.partition_guid,
      u"-ExpectedPartitionOffset",
      decimal(r.partition_offset),
      u"-ExpectedPartitionBytes",
      decimal(r.partition_bytes),
      u"-SizeMiB",
      decimal(r.size_mib),
      u"-DriveLetter",
      r.drive_letter == 0 ? std::u16string() : std::u16string(1, r.drive_letter),
      u"-FileSystem",
      r.file_system,
      u"-Label",
      r.label,
      u"-ExpectedDiskToken",
      r.disk_token,
  };
  // Only an apply run gets -Apply; a preview runs the same parameters without it.
  if (apply) args.push_back(u"-Apply");
  return args;
}

std::u16string powershell_path() {
  std::vector<char16_t> buffer(kPathCapacity, u'\0');
  size_t length = platform::system_directory(buffer.data(), kPathCapacity);
  // Zero means the query failed; a length at or beyond the buffer means it did not fit.
  if (length == 0 || length >= kPathCapacity) {
    throw std::runtime_error("cannot locate Windows system directory");
  }
  std::u16string path(buffer.data(), length);
  // For example, C:\Windows\System32 becomes
  // C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe.
  for (const char16_t* part : {u"WindowsPowerShell", u"v1.0", u"powershell.exe"}) {
    path = platform::join_path(path, part);
  }
  if (!status_or_throw(path).is_regular)
    throw std::runtime_error("Windows PowerShell is unavailable");
  // It runs the partition script as the caller: one that someone else could change, or put
  // another in its place on the way to it, would run what they chose.
  if (std::optional<std::string> why = platform::sibling_program_refusal(path)) {
    throw std::runtime_error("Windows PowerShell is unavailable: " + *why);
  }
  return path;
}

std::string lower_hex(const std::array<uint8_t, kSha256Size>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    // High nibble first: 0xA5 gives "a5".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// Opens the script so that nobody can change it until the run ends, and checks its digest.
// Returns the open handle, which the caller keeps until it returns.
UniqueHandle pin_script(const std::u16string& script) {
  UniqueHandle file(platform::open_file_shared_read(script));
  if (!file.valid()) platform::throw_last_error("cannot lock partition helper for reading");
  uint64_t size = 0;
  if (!platform::get_file_size(file.get(), size)) {
    platform::throw_last_error("cannot size partition helper");
  }
  // An empty file or one over 1 MiB is refused before the buffer is allocated.
  if (size < 1 || size > kMaxScriptBytes) {
    throw std::runtime_error("partition helper has an invalid size");
  }
  std::vector<uint8_t> bytes(size);
  if (!platform::read_exact(file.get(), bytes.data(), size)) {
    // End of file before the reported size means the file shrank during the read.
    if (platform::last_error() == platform::kErrorHandleEof) {
      throw std::runtime_error("partition helper changed while reading");
    }
    platform::throw_last_error("cannot read partition helper");
  }
  const std::string digest = lower_hex(sha256(
      ByteSpan(bytes), "cannot open SHA-256 for partition helper", "cannot hash partition helper"));
  // Compared as text with the pinned 64 lower-case hexadecimal digits.
  if (digest != pinned_partition_helper_digest()) {
    throw std::runtime_error(
        "partition helper differs from this Korven Manager build; restore the matching file");
  }
  // The handle goes back open, so the lock lasts as long as the caller keeps it.
  return file;
}

}  // namespace

// Text that cannot be converted, or that converts to nothing, gives the fixed fallback.
std::string partition_failure_text_utf8(std::u16string_view text) {
  std::string out;
  try {
    out = utf16_to_utf8(text);
  } catch (const std::runtime_error&) {
    out.clear();
  }
  return out.empty() ? "partition helper failed" : out;
}

PartitionResult run_partition_helper(const PartitionRequest& request, bool apply) {
  validate_partition_request(request, apply);

  const std::vector<std::u16string> script_args = script_arguments(request, apply);
  const std::u16string powershell = powershell_path();
  static constexpr LocateMessages kLocate{
      "cannot locate Korven partition module",
      "cannot locate Korven partition module path",
      "korven-partitions.ps1 is missing beside the backend module",
  };
  const std::u16string script = locate_beside_module(u"korven-partitions.ps1", kLocate);
  // Held until the function returns, so the script stays unchanged while PowerShell runs it.
  const UniqueHandle pinned = pin_script(script);

  // -File takes the script path, and everything after it goes to the script as its parameters.
  std::vector<std::u16string> args = {u"-NoLogo", u"-NoProfile", u"-NonInteractive", u"-File",
                                      script};
  args.insert(args.end(), script_args.begin(), script_args.end());
  const std::u16string command_line =
      build_command_line(powershell, args, "partition helper command line exceeds Windows limit");

  CapturedOutput run = run_captured(powershell, command_line, apply ? kApplyRun : kPreviewRun);
  std::u16string text = std::move(run.text);
  // A truncated apply output ends with a note, added before the token lines are looked for.
  if (run.truncated) text += u"\r\nOutput was truncated after 1 MiB.";

  // The token is taken on every run, before the exit code decides between failure and result.
  std::u16string token = take_disk_token_lines(text);
  if (run.exit_code != 0) {
    throw std::runtime_error("partition helper failed: " + partition_failure_text_utf8(text));
  }
  if (token.empty()) {
    throw std::runtime_error("partition helper did not return a disk identity token");
  }
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
  // Trailing line breaks are stripped first, so output of only blank lines also gets the default
  // message.
  if (text.empty()) {
    text = apply ? u"Partition operation completed." : u"Partition operation is ready for review.";
  }
  return PartitionResult{std::move(text), std::move(token)};
}

}  // namespace korven
