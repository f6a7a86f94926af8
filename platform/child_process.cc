#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "common/utf.h"
#include "platform/handle_internal.h"
#include "platform/host_root.h"
#include "platform/process_attribute_list_internal.h"
#include "platform/win_error.h"

extern char** environ;

namespace korven::platform {
namespace {

constexpr uint32_t kErrorBadExeFormat = 193;

bool fail(uint32_t code) {
  set_last_error(code);
  return false;
}

// The handles the child inherits, or nullopt (last error set) for a bad allow-list.
std::optional<std::set<Handle>> inherited_handles(bool inherit_handles, uint32_t flags,
                                                  const StartupInfo& startup) {
  std::set<Handle> out;
  if (!inherit_handles) return out;
  const auto* list = (flags & kExtendedStartupInfoPresent) != 0
                         ? static_cast<const detail::AttributeList*>(startup.attribute_list)
                         : nullptr;
  if (list != nullptr) {
    if (list->magic != detail::kAttributeListMagic) {
      set_last_error(kErrorInvalidParameter);
      return std::nullopt;
    }
    for (size_t i = 0; i < list->count; ++i) {
      Handle h = list->handles[i];
      if (!handle_is_valid(h) || ::fcntl(h, F_GETFD) == -1 || !handle_is_inheritable(h)) {
        set_last_error(kErrorInvalidParameter);
        return std::nullopt;
      }
      out.insert(h);
    }
    return out;
  }
  // Without a list, every inheritable handle that is still open.
  return detail::inheritable_handles();
}

// The environment as host strings, or nullopt (last error set) for a malformed block.
std::optional<std::vector<std::string>> environment_entries(const char16_t* block) {
  std::vector<std::string> out;
  const char16_t* p = block;
  while (*p != u'\0') {
    std::u16string_view entry(p);
    try {
      out.push_back(utf16_to_utf8(entry));
    } catch (const std::exception&) {
      set_last_error(kErrorInvalidParameter);
      return std::nullopt;
    }
    p += entry.size() + 1;
  }
  return out;
}

uint32_t spawn_error(int err) {
  switch (err) {
    case ENOEXEC:
      return kErrorBadExeFormat;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    default:
      return win_error_from_errno(err);
  }
}

// posix_spawn's objects, released on every path.
struct SpawnObjects {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;
  ~SpawnObjects() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

bool create_process(std::u16string_view application_name, std::u16string_view command_line,
                    bool inherit_handles, uint32_t creation_flags, const char16_t* environment,
                    const StartupInfo& startup, ProcessInformation& info) {
  if (command_line.size() > kMaxCommandLineUnits) return fail(kErrorFilenameExcedRange);
  if (command_line.empty()) return fail(kErrorInvalidParameter);
  if (environment != nullptr && (creation_flags & kCreateUnicodeEnvironment) == 0) {
    return fail(kErrorInvalidParameter);
  }

  std::optional<std::string> program = to_host_path(application_name);
  if (!program) return false;
  struct stat st;
  if (::stat(program->c_str(), &st) != 0) return fail(win_error_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail(kErrorAccessDenied);

  std::optional<std::set<Handle>> inherited =
      inherited_handles(inherit_handles, creation_flags, startup);
  if (!inherited) return false;

  std::vector<std::string> args;
  try {
    for (const std::u16string& arg : split_command_line(command_line)) {
      args.push_back(utf16_to_utf8(arg));
    }
  } catch (const std::exception&) {
    return fail(kErrorInvalidParameter);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** env = environ;
  if (environment != nullptr) {
    auto entries = environment_entries(environment);
    if (!entries) return false;
    env_strings = std::move(*entries);
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  SpawnObjects spawn;
  if (posix_spawn_file_actions_init(&spawn.actions) != 0) return fail(kErrorNotEnoughMemory);
  spawn.have_actions = true;
  if (posix_spawnattr_init(&spawn.attr) != 0) return fail(kErrorNotEnoughMemory);
  spawn.have_attr = true;

  int rc = 0;
  // Standard handles: the given ones when they are inherited, else the null device.
  const Handle std_handles[3] = {startup.std_input, startup.std_output, startup.std_error};
  for (int slot = 0; slot < 3 && rc == 0; ++slot) {
    Handle h = std_handles[slot];
    if (startup.use_std_handles && inherited->count(h) != 0) {
      rc = posix_spawn_file_actions_adddup2(&spawn.actions, h, slot);
    } else {
      rc = posix_spawn_file_actions_addopen(&spawn.actions, slot, "/dev/null", O_RDWR, 0);
    }
  }
  // A handle that serves as a standard handle reaches the child as that handle only, as on
  // Windows where the standard handle is the inherited handle itself: a child that closes its
  // standard output then holds no copy of it. The others keep their values; a dup onto itself
  // clears close-on-exec in the child.
  if (startup.use_std_handles) {
    for (Handle h : std_handles) inherited->erase(h);
  }
  for (Handle h : *inherited) {
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&spawn.actions, h, h);
  }
  // Everything else goes, whatever it is and whoever opened it.
  int highest = inherited->empty() ? 2 : std::max<Handle>(2, *inherited->rbegin());
  for (int fd = 3; fd < highest && rc == 0; ++fd) {
    if (inherited->count(fd) == 0) rc = posix_spawn_file_actions_addclose(&spawn.actions, fd);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, highest + 1);
  if (rc != 0) return fail(win_error_from_errno(rc));

  // The child starts with no blocked and no ignored signals, whatever this process set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  rc = posix_spawn(&pid, program->c_str(), &spawn.actions, &spawn.attr, argv.data(), env);
  if (rc != 0) return fail(spawn_error(rc));

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Handle process = pidfd < 0 ? kInvalidHandle : detail::adopt_descriptor(pidfd, false);
  if (process == kInvalidHandle) {
    uint32_t err = pidfd < 0 ? set_last_error_from_errno(errno) : last_error();
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(err);
  }
  detail::register_process(process, pid);
  info.process = process;
  info.thread = kInvalidHandle;
  info.process_id = static_cast<uint32_t>(pid);
  info.thread_id = 0;
  return true;
}

}  // namespace korven::platform
