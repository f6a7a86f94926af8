#ifndef KORVEN_PLATFORM_CHILD_PROCESS_H_
#define KORVEN_PLATFORM_CHILD_PROCESS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"

namespace korven::platform {

// Creation flags of create_process (the Windows values).
inline constexpr uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr uint32_t kExtendedStartupInfoPresent = 0x00080000;
inline constexpr uint32_t kCreateNoWindow = 0x08000000;

// Results of the waits (WaitForSingleObject).
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// The exit code of a process that still runs (STILL_ACTIVE).
inline constexpr uint32_t kStillActive = 259;

// The longest command line a process start takes, in UTF-16 units (32,767 with the terminator).
inline constexpr size_t kMaxCommandLineUnits = 32766;

// What the child starts with (STARTUPINFOW / STARTUPINFOEXW).
struct StartupInfo {
  // STARTF_USESTDHANDLES: the child's standard input, output and error are these handles, which
  // must be inherited. Without it, or for a handle that is not inherited, the child's standard
  // handle reads and writes nothing (the child has no console).
  bool use_std_handles = false;
  Handle std_input = kInvalidHandle;
  Handle std_output = kInvalidHandle;
  Handle std_error = kInvalidHandle;
  // The attribute list of an extended start; read only with kExtendedStartupInfoPresent.
  const void* attribute_list = nullptr;
};

// The started process (PROCESS_INFORMATION). This platform has no separate handle for the first
// thread: `thread` is always kInvalidHandle and `thread_id` 0.
struct ProcessInformation {
  Handle process = kInvalidHandle;
  Handle thread = kInvalidHandle;
  uint32_t process_id = 0;
  uint32_t thread_id = 0;
};

// Starts a program (CreateProcessW). `application_name` is the Windows path of the program;
// `command_line` is the whole command line, split into the child's arguments by the Windows
// rules (the first token is the child's argv[0]). `environment`, when not null, is a block of
// "name=value" entries each ended by a NUL and the whole ended by one more NUL, and needs
// kCreateUnicodeEnvironment; null passes this process's environment. The child starts in this
// process's current directory. With kCreateNoWindow it starts off this process's console: on
// Linux in a session of its own, so a Ctrl-C or hang-up in the terminal of this process does not
// reach it; without the flag it shares this process's process group and session.
// Inheritance: with `inherit_handles` off the child inherits nothing. With it on, the child
// inherits the handles of the attribute list's allow-list (each must be open and inheritable),
// or, without a list, every inheritable handle; an inherited handle has the same value in the
// child, except one given as a standard handle, which the child holds only as that standard
// handle (as on Windows, where the two are one handle).
// Returns false with the last error set when nothing was started: ERROR_FILENAME_EXCED_RANGE
// (206) for a command line longer than kMaxCommandLineUnits, ERROR_INVALID_PARAMETER (87) for an
// empty command line, a bad allow-list or environment, ERROR_FILE_NOT_FOUND (2) or
// ERROR_PATH_NOT_FOUND (3) for a missing program, ERROR_ACCESS_DENIED (5) for one that cannot be
// run, ERROR_NO_PROC_SLOTS (89) when the user may start no more processes.
// Linux: every program starts under its watcher (process_watcher_name), which holds nothing of
// this process's memory, runs under this process's environment whatever `environment` gives the
// program, and is no child of this process (its waits never take it); without the watcher, or
// with one that another user could change (as trusted_sibling_program of module_file.h judges
// it), nothing starts, with ERROR_FILE_NOT_FOUND (2), and a watcher that ends before it says
// whether the program started fails the start with ERROR_PROCESS_ABORTED (1067).
bool create_process(std::u16string_view application_name, std::u16string_view command_line,
                    bool inherit_handles, uint32_t creation_flags, const char16_t* environment,
                    const StartupInfo& startup, ProcessInformation& info);

// The name of the program that create_process starts every program under, which must lie
// beside the module as its sibling programs do (in the folder of module_file_name's answer for
// the module that holds this code); empty where there is none. Windows starts a program itself:
// empty. Linux: "korven-watch", the watcher that stands for the process handle, reports the
// program's start and end and ends it on request.
std::u16string_view process_watcher_name();

// A process handle belongs to the process that started the program. A forked copy of that
// process (Linux only; Windows has no such copy) inherits the handle's value but not the handle:
// there the functions below fail with ERROR_INVALID_HANDLE (6), and close_handle only closes the
// copy, leaving the program and its status to the process that started it.

// Waits until the process has ended or `timeout_ms` (kInfinite: no limit) have passed
// (WaitForSingleObject on a process handle). Returns kWaitObject0, kWaitTimeout, or kWaitFailed
// with the last error set.
uint32_t wait_for_process(Handle process, uint32_t timeout_ms);

// The process's exit code (GetExitCodeProcess): kStillActive while it runs. A process ended by
// terminate_process has the code given there; one that a fault ended has the Windows status of
// that fault (0xC0000005 for an access violation). False with the last error set on failure.
bool get_exit_code_process(Handle process, uint32_t& exit_code);

// Ends the process at once with `exit_code` (TerminateProcess). False with the last error set
// on failure (ERROR_ACCESS_DENIED (5) once the process has ended).
bool terminate_process(Handle process, uint32_t exit_code);

// Splits a command line into arguments by the Windows rules: the program name ends at the next
// space or tab, or at the closing quote when it starts with one, and takes no escapes; in the
// arguments, 2n backslashes before a quote give n backslashes and the quote opens or closes a
// quoted run, 2n+1 give n backslashes and a literal quote, "" inside a quoted run gives a
// quote, and other backslashes are literal.
std::vector<std::u16string> split_command_line(std::u16string_view command_line);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_CHILD_PROCESS_H_
