/*
 * Starts the mount program for a config file and waits for its drive to appear, and asks a running
 * one to unmount. mount_pool checks the config against what the user was shown twice, once before
 * and once after the command-line tool's member check. It then refuses a busy drive, starts the
 * program with an optional password pipe and a WinFsp Path, and polls the drive's mount event and
 * root. unmount_drive signals that event and polls until it is gone.
 */
#include "control/mount.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf.h"
#include "control/command_line.h"
#include "control/config_match.h"
#include "control/discover_config.h"
#include "control/drive_letter.h"
#include "control/file_status_check.h"
#include "control/handle_allowlist.h"
#include "control/mount_environment.h"
#include "control/mount_event.h"
#include "control/pool_password.h"
#include "control/sibling_tool.h"
#include "control/terminate_child.h"
#include "control/unique_handle.h"
#include "crypto/password_handoff.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/path_identity.h"
#include "platform/pipe.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

// 80 polls 125 ms apart make the 10 seconds named in both timeout messages.
constexpr int kReadinessPolls = 80;
constexpr uint32_t kReadinessSleepMs = 125;
constexpr int kUnmountPolls = 80;
constexpr uint32_t kUnmountSleepMs = 125;
// Read as a wrong password only when a password was sent.
constexpr uint32_t kWrongPasswordExitCode = 5;

}  // namespace

void mount_pool(std::u16string_view config_path, const MountConfig& shown,
                const SecureString* password) {
  // Read first as given, so the reader judges the names before anything normalises them.
  const MountConfig config = read_mount_config(config_path);
  // The checks and the tool both work on this normal form from here on.
  const std::u16string path = platform::require_absolute_normal(config_path);
  check_config_matches_shown(config, shown, path);

  ToolResult check = run_discover_config(path);
  if (check.exit_code != 0) {
    throw std::runtime_error("configured member validation failed: " + utf16_to_utf8(check.output));
  }
  // The file may have changed while the tool ran; the first copy is the one used.
  check_config_matches_shown(read_mount_config(path), shown, path);

  check_password(config, password);
  // Refused here rather than by the handoff, which comes only after the program has started.
  if (password != nullptr && password->size() > kMaxHandoffPasswordSize) {
    throw std::runtime_error(kPasswordTooLongForHandoff);
  }

  const char16_t drive = upper_drive_letter(config.drive);
  if (mount_event_exists(drive))
    throw std::runtime_error("drive already has a managed Korven mount");
  if (drive_root_is_present(drive)) throw std::runtime_error("drive letter is already occupied");

  const std::u16string program = tool_path_beside_module(u"korven-mount.exe");
  require_process_watcher();

  // The password pipe: the child inherits the read end and nothing else.
  UniqueHandle password_read;
  UniqueHandle password_write;
  std::unique_ptr<ProcessHandleAllowlist> allowlist;
  platform::StartupInfo startup;
  uint32_t flags = platform::kCreateNoWindow;
  bool inherit = false;
  if (password != nullptr) {
    // Neither end inheritable at first, then the read end made so: the write end, which carries
    // the password, is never inheritable, so no process started meanwhile can hold it. The read
    // end is closed as soon as the mount program has started.
    platform::Handle r, w;
    if (!platform::create_pipe(r, w, false))
      platform::throw_last_error("cannot create mount password pipe");
    password_read = UniqueHandle(r);
    password_write = UniqueHandle(w);
    if (!platform::set_handle_inheritable(password_read.get(), true)) {
      platform::throw_last_error("cannot create mount password pipe");
    }
    // Only the read end is listed, so the child inherits nothing else even with inheritance on.
    allowlist = std::make_unique<ProcessHandleAllowlist>(
        std::vector<platform::Handle>{password_read.get()});
    startup.attribute_list = allowlist->list();
    // The attribute list takes effect only with the extended start flag and inheritance on.
    flags |= platform::kExtendedStartupInfoPresent;
    inherit = true;
  }

  std::vector<std::u16string> arguments;
  if (password != nullptr) {
    arguments.push_back(u"--password-handle");
    // The handle value is passed as decimal; an inherited handle has the same value in the child.
    arguments.push_back(utf8_to_utf16(std::to_string(static_cast<uint32_t>(password_read.get()))));
  }
  arguments.push_back(u"--named-images-v6");
  arguments.push_back(config.name);
  arguments.push_back(std::u16string{drive, u':'});
  for (const std::u16string& member : config.members) arguments.push_back(member);
  const std::u16string command_line = build_command_line(program, arguments);

  std::u16string environment;
  // A missing WinFsp folder answers exists = false, and the child then gets a copy of this
  // process's environment unchanged.
  if (status_or_throw(kWinFspFolder).is_directory) {
    environment = mount_environment_block(kWinFspFolder);
    flags |= platform::kCreateUnicodeEnvironment;
  }

  platform::ProcessInformation info;
  if (!platform::create_process(program, command_line, inherit, flags,
                                environment.empty() ? nullptr : environment.c_str(), startup,
                                info)) {
    platform::throw_last_error("cannot start Korven mount process");
  }
  // Owned from here, so both handles close on every way out.
  UniqueHandle process(info.process);
  UniqueHandle thread(info.thread);

  if (password != nullptr) {
    // This process's copy of the read end goes once the child has its own.
    password_read.close();
    try {
      send_password_handoff(password_write.get(), password->bytes());
    } catch (...) {
      password_write.close();
      terminate_and_wait(process.get());
      throw;
    }
    // The program sees the end of the pipe after the frame.
    password_write.close();
  }

  for (int poll = 0; poll < kReadinessPolls; ++poll) {
    // The exit is looked at first, so an early end reports its code instead of waiting out the
    // polls.
    if (platform::wait_for_process(process.get(), 0) == platform::kWaitObject0) {
      uint32_t code = 0;
      if (!platform::get_exit_code_process(process.get(), code)) {
        platform::throw_last_error("cannot inspect Korven mount exit status");
      }
      if (password != nullptr && code == kWrongPasswordExitCode) {
        throw std::runtime_error("invalid Korven password or encrypted header");
      }
      // The code is printed signed, so 4294967295 shows as -1.
      throw std::runtime_error("Korven mount exited before becoming ready (exit " +
                               std::to_string(static_cast<int32_t>(code)) + ")");
    }
    // Ready only when the event exists and the drive root is present at the same poll.
    if (mount_event_exists(drive) && drive_root_is_present(drive)) return;
    platform::sleep_ms(kReadinessSleepMs);
  }
  // On timeout the program is terminated before the error.
  terminate_and_wait(process.get());
  throw std::runtime_error("Korven mount did not become ready within 10 seconds");
}

void mount_config_file(std::u16string_view config_path, const SecureString* password) {
  // The file read here also serves as the shown config, so the check only catches changes between
  // this read and the later ones.
  mount_pool(config_path, read_mount_config(config_path), password);
}

void unmount_drive(char16_t letter) {
  const char16_t drive = upper_drive_letter(letter);
  {
    // Scoped so this handle is closed before polling; an open handle here would keep the named
    // event alive, and the poll would never see it gone.
    UniqueHandle event(platform::open_event(mount_event_name(drive)));
    if (!event.valid()) throw std::runtime_error("no managed Korven mount on this drive");
    if (!platform::set_event(event.get()))
      platform::throw_last_error("cannot request Korven unmount");
  }
  for (int poll = 0; poll < kUnmountPolls; ++poll) {
    if (!mount_event_exists(drive)) return;
    platform::sleep_ms(kUnmountSleepMs);
  }
  throw std::runtime_error("Korven unmount did not finish within 10 seconds");
}

}  // namespace korven
