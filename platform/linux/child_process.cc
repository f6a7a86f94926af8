#include "platform/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/utf.h"
#include "platform/child_process_internal.h"
#include "platform/host_root.h"
#include "platform/linux/handle_internal.h"
#include "platform/linux/host_view_state.h"
#include "platform/linux/judged_program.h"
#include "platform/linux/process_attribute_list_internal.h"
#include "platform/linux/socket_message.h"
#include "platform/linux/unique_fd.h"
#include "platform/module_file.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

extern char** environ;

namespace korven::platform {
namespace {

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
  // The user's process limit: elsewhere the same number is a held lock.
  if (err == EAGAIN) return kErrorNoProcSlots;
  return win_error_from_errno(err);
}

// A child is started under its watcher, korven-watch: a program of its own beside the module
// (or beside the program that holds this code), not a copy of this process, so it carries none
// of the caller's memory: no keys, no passwords, nothing of the host program. The watcher lays
// out the descriptors, starts the program as its own child and reports how it ended over the
// channel. So the exit code is the program's real one whatever the caller does with SIGCHLD (a
// caller that ignores it has its children reaped by the kernel, their status lost); the
// program's id is signalled only by its parent, which knows it has not collected it; and once
// the process handle is closed the watcher goes, so a program that keeps running (the mount
// program) is no child of the caller, needs nothing from this module and leaves no zombie
// behind. The watcher's arguments are laid out in korven_watch.cc.
constexpr char16_t kWatcherName[] = u"korven-watch";
constexpr size_t kModuleNameCapacity = 32768;

// One of this module's own static objects: its address finds the module.
const char kModuleAnchor = 0;

// The host path of the watcher beside the module, found as the module's sibling programs are;
// nullopt with the last error set (ERROR_FILE_NOT_FOUND where it is missing, no file, or one that
// another user could change: see judged_program_refusal).
std::optional<std::string> watcher_program() {
  std::optional<ModuleHandle> module = module_from_address(&kModuleAnchor);
  if (!module) return std::nullopt;
  std::vector<char16_t> name(kModuleNameCapacity, u'\0');
  const size_t length = module_file_name(*module, name.data(), kModuleNameCapacity);
  if (length == 0) return std::nullopt;
  if (length >= kModuleNameCapacity) {
    set_last_error(kErrorFilenameExcedRange);
    return std::nullopt;
  }
  std::optional<std::string> host =
      to_host_path(join_path(parent_path(std::u16string_view(name.data(), length)), kWatcherName));
  if (!host) return std::nullopt;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    set_last_error(win_error_from_errno(errno));
    return std::nullopt;
  }
  // It runs as the caller and holds what the caller gives its program: one that someone else
  // could change is no watcher of this installation.
  if (!S_ISREG(st.st_mode) || judged_program_refusal(*host)) {
    set_last_error(kErrorFileNotFound);
    return std::nullopt;
  }
  return host;
}

// What the start of the watcher needs, made before it starts.
struct WatcherStart {
  const char* path;
  char* const* argv;
  char* const* envp;
  const int* passed;  // the descriptors the watcher receives open
  size_t passed_count;
  char* watcher_stack;  // the top of the stack the watcher runs on until its execve
  int error;            // the errno of a failed start
};

// The watcher itself, from its start to its execve: it shares this process's memory, so it runs
// raw system calls only, with every signal blocked (the starter blocked them) so that no handler
// of this process runs in it. Its parent, the go-between, waits until it has replaced the shared
// memory by its own program.
__attribute__((no_sanitize("address", "undefined"))) int exec_watcher(void* arg) {
  auto* start = static_cast<WatcherStart*>(arg);
  ::syscall(SYS_execve, start->path, start->argv, start->envp);
  start->error = errno;
  ::syscall(SYS_exit, 127);
  return 127;
}

// The go-between, a child of the caller that never runs another program: it gives the
// descriptors the watcher receives their place across the execve, starts the watcher and ends
// at once. It shares this process's memory and runs as exec_watcher does. A child without an
// exit signal stays out of the caller's waits and SIGCHLD handling only until it executes a
// program; the go-between never does, so the caller alone collects it. The watcher, orphaned the
// moment the go-between ends, is adopted by init or a subreaper, and is no child of the caller
// (unless the caller is a subreaper itself, whose waits may then take it). Its id is used for
// nothing: the module never signals or collects the watcher, it ends it by shutting the channel
// down. The descriptors lose close-on-exec in the go-between's own copy of the descriptor table
// only: no process another thread starts meanwhile gets them.
__attribute__((no_sanitize("address", "undefined"))) int start_watcher(void* arg) {
  auto* start = static_cast<WatcherStart*>(arg);
  for (size_t i = 0; i < start->passed_count; ++i) {
    if (::syscall(SYS_fcntl, start->passed[i], F_SETFD, 0) < 0) {
      start->error = errno;
      ::syscall(SYS_exit, 127);
    }
  }
  const pid_t watcher = ::clone(exec_watcher, start->watcher_stack, CLONE_VM | CLONE_VFORK, arg);
  if (watcher < 0) {
    start->error = errno;
  } else if (start->error != 0) {
    // Its execve failed: it has ended already.
    ::syscall(SYS_wait4, watcher, nullptr, __WALL, nullptr);
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

// Collects the go-between: through its pidfd where the system offers one, so that nothing
// another part of the caller does to bare ids can matter, else by its id, which no wait of the
// caller but one for clone children can take.
void collect_go_between(pid_t pid, UniqueFd pidfd) {
  siginfo_t info;
  if (pidfd.valid()) {
    int rc;
    while ((rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info,
                          WEXITED | __WALL)) != 0 &&
           errno == EINTR) {
    }
    const int wait_error = errno;
    pidfd.reset();
    if (rc == 0 || wait_error != EINVAL) return;
  }
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | __WALL) != 0 && errno == EINTR) {
  }
}

// Ends the watcher of a start that failed: it leaves when its channel shuts down.
void drop_channel(UniqueFd& channel) {
  ::shutdown(channel.get(), SHUT_RDWR);
  channel.reset();
}

// Starts the watcher of `start` and waits for its word on the program's start. Returns the
// process handle (our end of the channel, handed on), or kInvalidHandle with the last error set
// and both ends closed.
Handle start_watched(WatcherStart& start, UniqueFd channel_theirs, UniqueFd channel_ours,
                     uint32_t& process_id) {
  // Two stacks: the go-between's above, the watcher's below.
  constexpr size_t kStackSize = 64 * 1024;
  void* stack = ::mmap(nullptr, 2 * kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    set_last_error(kErrorNotEnoughMemory);
    return kInvalidHandle;
  }
  start.error = 0;
  start.watcher_stack = static_cast<char*>(stack) + kStackSize;
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  // This thread waits until the go-between has ended, by which time the watcher runs its own
  // program.
  int pidfd = -1;
  constexpr int kFlags = CLONE_VM | CLONE_VFORK;
  char* const top = static_cast<char*>(stack) + 2 * kStackSize;
  pid_t go_between = ::clone(start_watcher, top, kFlags | CLONE_PIDFD, &start, &pidfd);
  int clone_error = errno;
  if (go_between < 0 && clone_error == EINVAL) {
    // A system without pidfds.
    pidfd = -1;
    go_between = ::clone(start_watcher, top, kFlags, &start);
    clone_error = errno;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (go_between > 0) collect_go_between(go_between, UniqueFd(pidfd));
  ::munmap(stack, 2 * kStackSize);
  channel_theirs.reset();
  if (go_between < 0 || start.error != 0) {
    set_last_error(spawn_error(go_between < 0 ? clone_error : start.error));
    return kInvalidHandle;
  }
  // The watcher's end of the channel is open in the watcher alone now, so a watcher that ends
  // without a word shows here as the channel's end.
  unsigned char received[sizeof(detail::SupervisorMessage) + 1];
  detail::SocketMessage<sizeof(int)> message(received, sizeof received);
  ssize_t n;
  do {
    n = ::recvmsg(channel_ours.get(), &message.header, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  int received_watch = -1;
  if (n >= 0) message.take(SOL_SOCKET, SCM_RIGHTS, &received_watch);
  UniqueFd watch(received_watch);
  const std::optional<detail::SupervisorMessage> word =
      n < 0 ? std::nullopt : detail::read_supervisor_message(received, static_cast<size_t>(n));
  if (word && word->kind == detail::kChildStarted) {
    detail::register_process(channel_ours.get(), watch.release());
    process_id = static_cast<uint32_t>(word->value);
    return channel_ours.release();
  }
  drop_channel(channel_ours);
  const bool refused = word && word->kind == detail::kStartFailed;
  // Ended before it could say whether the program started: why the start failed is not known
  // here; that it ended is.
  set_last_error(refused ? spawn_error(word->value) : kErrorProcessAborted);
  return kInvalidHandle;
}

// The environment meant for the program, in a file of its own that the watcher reads and closes
// before the program starts: the watcher runs under this process's environment, so that what
// the program's environment asks of the system's loader (a library folder, libraries to load
// first) reaches the program only. Not in the watcher's arguments, which anyone on the system
// may read. Returns the descriptor (3 or above, close-on-exec), or none with the last error set.
UniqueFd environment_file(const std::vector<std::string>& entries) {
  UniqueFd made(::memfd_create("korven-environment", MFD_CLOEXEC));
  if (!made.valid()) {
    set_last_error(win_error_from_errno(errno));
    return UniqueFd();
  }
  UniqueFd fd(::fcntl(made.get(), F_DUPFD_CLOEXEC, 3));
  const int dup_error = errno;
  made.reset();
  if (!fd.valid()) {
    set_last_error(win_error_from_errno(dup_error));
    return UniqueFd();
  }
  for (const std::string& entry : entries) {
    const char* p = entry.c_str();
    size_t left = entry.size() + 1;  // with its NUL
    while (left > 0) {
      const ssize_t n = ::write(fd.get(), p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : EIO;
        set_last_error(win_error_from_errno(err));
        return UniqueFd();
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  return fd;
}

// The program's arguments as host strings, split as the program will read its command line;
// nullopt with ERROR_INVALID_PARAMETER when one is not valid UTF-16.
std::optional<std::vector<std::string>> program_arguments(std::u16string_view command_line) {
  std::vector<std::string> args;
  try {
    for (const std::u16string& arg : split_command_line(command_line)) {
      args.push_back(utf16_to_utf8(arg));
    }
  } catch (const std::exception&) {
    set_last_error(kErrorInvalidParameter);
    return std::nullopt;
  }
  return args;
}

// Standard handles: the given ones when they are inherited, else the null device (-1 in
// `sources`). A handle that serves as a standard handle reaches the child as that handle only,
// as on Windows where the standard handle is the inherited handle itself: a child that closes
// its standard output then holds no copy of it, so it leaves `inherited`. The others keep their
// values. Everything else goes, whatever it is and whoever opened it.
void standard_sources(const StartupInfo& startup, std::set<Handle>& inherited, int sources[3]) {
  const Handle std_handles[3] = {startup.std_input, startup.std_output, startup.std_error};
  for (int slot = 0; slot < 3; ++slot) {
    const Handle h = std_handles[slot];
    sources[slot] = startup.use_std_handles && inherited.count(h) != 0 ? h : -1;
  }
  if (startup.use_std_handles) {
    for (Handle h : std_handles) inherited.erase(h);
  }
}

// The channel to the watcher: `ours` a handle of this process, `theirs` the watcher's end (3 or
// above, close-on-exec until the go-between passes it). False with the last error set and
// neither end held.
bool open_channel(UniqueFd& ours, UniqueFd& theirs) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    return fail_with_error(win_error_from_errno(errno));
  }
  UniqueFd their_socket(sockets[1]);
  UniqueFd our_end(static_cast<int>(detail::adopt_descriptor(sockets[0], false)));
  UniqueFd their_end(::fcntl(their_socket.get(), F_DUPFD_CLOEXEC, 3));
  const int dup_error = errno;
  their_socket.reset();
  if (!our_end.valid()) return false;  // the adoption set the last error
  if (!their_end.valid()) return fail_with_error(win_error_from_errno(dup_error));
  ours = std::move(our_end);
  theirs = std::move(their_end);
  return true;
}

// The watcher's arguments up to the program (laid out in korven_watch.cc): its channel, whether
// the program gets no window, the environment file, the three standard sources and the
// inherited handles; every descriptor named is added to `passed`.
std::vector<std::string> watcher_head(int channel, bool no_window, int environment_fd,
                                      const int std_sources[3], const std::set<Handle>& inherited,
                                      std::vector<int>& passed) {
  std::vector<std::string> head = {"korven-watch", std::to_string(channel), no_window ? "1" : "0",
                                   std::to_string(environment_fd)};
  for (int slot = 0; slot < 3; ++slot) {
    head.push_back(std::to_string(std_sources[slot]));
    if (std_sources[slot] >= 0) passed.push_back(std_sources[slot]);
  }
  head.push_back(std::to_string(inherited.size()));
  for (Handle h : inherited) {
    head.push_back(std::to_string(h));
    passed.push_back(static_cast<int>(h));
  }
  return head;
}

}  // namespace

bool detail::start_process(std::u16string_view application_name, std::u16string_view command_line,
                           bool inherit_handles, uint32_t creation_flags,
                           const char16_t* environment, const StartupInfo& startup,
                           ProcessInformation& info) {
  std::optional<std::string> program = to_host_path(application_name);
  if (!program) return false;
  struct stat st;
  if (::stat(program->c_str(), &st) != 0) return fail_with_error(win_error_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail_with_error(kErrorAccessDenied);

  std::optional<std::set<Handle>> inherited =
      inherited_handles(inherit_handles, creation_flags, startup);
  if (!inherited) return false;

  std::optional<std::vector<std::string>> args = program_arguments(command_line);
  if (!args) return false;

  std::optional<std::vector<std::string>> env_strings;
  if (environment != nullptr) {
    env_strings = environment_entries(environment);
    if (!env_strings) return false;
  }

  std::optional<std::string> watcher = watcher_program();
  if (!watcher) return false;

  int std_sources[3];
  standard_sources(startup, *inherited, std_sources);
  UniqueFd ours;
  UniqueFd theirs;
  if (!open_channel(ours, theirs)) return false;

  // Without a block of its own the program takes the watcher's environment, which is this
  // process's. The environment file stays open until the start is over: the watcher takes its
  // copy across the start.
  const UniqueFd environment_fd = env_strings ? environment_file(*env_strings) : UniqueFd();
  if (env_strings && !environment_fd.valid()) return false;  // its last error stands
  std::vector<int> passed = {theirs.get()};
  if (environment_fd.valid()) passed.push_back(environment_fd.get());
  std::vector<std::string> head =
      watcher_head(theirs.get(), (creation_flags & kCreateNoWindow) != 0, environment_fd.get(),
                   std_sources, *inherited, passed);
  head.push_back(*program);
  head.insert(head.end(), args->begin(), args->end());
  std::vector<char*> watcher_argv;
  for (std::string& a : head) watcher_argv.push_back(a.data());
  watcher_argv.push_back(nullptr);

  WatcherStart start{
      watcher->c_str(), watcher_argv.data(), environ, passed.data(), passed.size(), nullptr, 0};
  let_go_of_host_view();
  uint32_t pid = 0;
  const Handle process = start_watched(start, std::move(theirs), std::move(ours), pid);
  if (process == kInvalidHandle) return false;
  info.process = process;
  info.thread = kInvalidHandle;
  info.process_id = pid;
  info.thread_id = 0;
  return true;
}

std::u16string_view process_watcher_name() {
  return kWatcherName;
}

}  // namespace korven::platform
