#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "common/utf.h"
#include "platform/child_process_internal.h"
#include "platform/host_root.h"
#include "platform/linux/handle_internal.h"
#include "platform/linux/process_attribute_list_internal.h"
#include "platform/linux/socket_message.h"
#include "platform/win_error.h"

extern char** environ;

namespace korven::platform {
namespace {

constexpr uint32_t kErrorBadExeFormat = 193;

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
    case EAGAIN:  // the user's process limit: elsewhere the same number is a held lock
      return kErrorNoProcSlots;
    default:
      return win_error_from_errno(err);
  }
}

// A child is started through a supervisor: a copy of this process that shares no memory with
// it, signals nobody when it ends and runs raw system calls only (it is a copy of one thread of
// a program that may hold locks in others). The supervisor sets the descriptors up, starts the
// program as its own child and reports how it ended over the channel. So the exit code is the
// program's real one whatever the caller does with SIGCHLD (a caller that ignores it has its
// children reaped by the kernel, their status lost); the program's id is signalled only by its
// parent, which knows it has not collected it; and once the process handle is closed the
// supervisor goes, so a program that keeps running (the mount program) is no child of the
// caller, needs nothing from this module and leaves no zombie behind.
struct SpawnPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int std_sources[3];  // the descriptor for standard input, output and error; -1: null device
  const int* keep;     // sorted: the descriptors the program inherits, and the channel
  size_t keep_count;
  int channel;         // the supervisor's end
  int max_descriptor;  // the highest descriptor to close without close_range
  bool own_session;    // off the caller's terminal, as a program without a console window
};

struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

struct ExecRequest {
  const SpawnPlan* plan;
  int error;
};

#if !defined(SYS_close_range)
#define SYS_close_range 436
#endif

__attribute__((no_sanitize("address", "undefined"))) void close_span(const SpawnPlan& p, int first,
                                                                     int last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  int top = last < p.max_descriptor ? last : p.max_descriptor;
  for (int fd = first; fd <= top; ++fd) ::syscall(SYS_close, fd);
}

// Closes every descriptor but those of `keep` (sorted), from `first` on.
__attribute__((no_sanitize("address", "undefined"))) void close_all_but(const SpawnPlan& p,
                                                                        const int* keep,
                                                                        size_t count, int first) {
  int next = first;
  for (size_t i = 0; i < count; ++i) {
    if (keep[i] < next) continue;
    close_span(p, next, keep[i] - 1);
    next = keep[i] + 1;
  }
  close_span(p, next, 0x7FFFFFFF);
}

__attribute__((no_sanitize("address", "undefined"))) void report(int channel, int32_t kind,
                                                                 int32_t code, int32_t value) {
  detail::SupervisorMessage m;
  m.kind = kind;
  m.code = code;
  m.value = value;
  while (::syscall(SYS_sendto, channel, &m, sizeof m, MSG_NOSIGNAL, nullptr, 0) < 0 &&
         errno == EINTR) {
  }
}

// The word that the program started, with a descriptor that reads as ready once it has ended
// when the system offers one (`watch` -1: none).
__attribute__((no_sanitize("address", "undefined"))) void report_started(int channel, long child,
                                                                         int watch) {
  detail::SupervisorMessage m;
  m.kind = detail::kChildStarted;
  m.code = 0;
  m.value = static_cast<int32_t>(child);
  iovec part{&m, sizeof m};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (watch >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    __builtin_memcpy(CMSG_DATA(rights), &watch, sizeof watch);
  }
  while (::syscall(SYS_sendmsg, channel, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The program's side of the start; shares the supervisor's memory until execve.
__attribute__((no_sanitize("address", "undefined"))) int exec_program(void* arg) {
  auto* request = static_cast<ExecRequest*>(arg);
  const uint64_t no_signals = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, sizeof no_signals);
  // A new child leads no group, so this cannot fail: the terminal's Ctrl-C and hang-up, which
  // reach the caller's group and session, no longer reach the program.
  if (request->plan->own_session) ::syscall(SYS_setsid);
  ::syscall(SYS_execve, request->plan->program, request->plan->argv, request->plan->envp);
  request->error = errno;
  ::syscall(SYS_exit, 127);
  return 127;
}

__attribute__((no_sanitize("address", "undefined"))) int supervise(void* arg) {
  const SpawnPlan& p = *static_cast<const SpawnPlan*>(arg);
  // Every signal starts at its default: the program sees none ignored, and this process's
  // SIGCHLD is neither ignored nor free of zombies, so the program's status waits for it.
  // All signals stay blocked here (the starter blocked them); the program unblocks them.
  KernelSigaction default_action{};
  for (int sig = 1; sig <= 64; ++sig) {
    ::syscall(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof(uint64_t));
  }
  int error = 0;
  for (int slot = 0; slot < 3 && error == 0; ++slot) {
    int source = p.std_sources[slot];
    if (source < 0) {
      source = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR));
      if (source < 0) error = errno;
    }
    if (error == 0 && source != slot && ::syscall(SYS_dup3, source, slot, 0) < 0) error = errno;
    if (p.std_sources[slot] < 0 && source > slot) ::syscall(SYS_close, source);
  }
  for (size_t i = 0; i < p.keep_count && error == 0; ++i) {
    if (p.keep[i] != p.channel && ::syscall(SYS_fcntl, p.keep[i], F_SETFD, 0) < 0) error = errno;
  }
  if (error == 0) close_all_but(p, p.keep, p.keep_count, 3);
  if (error != 0) {
    report(p.channel, detail::kStartFailed, 0, error);
    ::syscall(SYS_exit_group, 0);
  }

  ExecRequest request{&p, 0};
  alignas(16) static char exec_stack[32768];
  const long child = ::clone(exec_program, exec_stack + sizeof exec_stack,
                             CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
  if (child < 0 || request.error != 0) {
    siginfo_t ignored;
    if (child > 0) ::syscall(SYS_waitid, P_PID, child, &ignored, WEXITED, nullptr);
    report(p.channel, detail::kStartFailed, 0, child < 0 ? errno : request.error);
    ::syscall(SYS_exit_group, 0);
  }
  // The program holds its descriptors now; copies kept here would hold its pipes open.
  const int channel_only[1] = {p.channel};
  close_all_but(p, channel_only, 1, 0);
  const uint64_t child_signal = 1ull << (SIGCHLD - 1);
  const int signals = static_cast<int>(
      ::syscall(SYS_signalfd4, -1, &child_signal, sizeof child_signal, SFD_CLOEXEC));
  // Not yet collected, so the id is the program's; a kernel without pidfds gives none.
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  report_started(p.channel, child, watch);
  if (watch >= 0) ::syscall(SYS_close, watch);

  // Without a signal descriptor the end is looked for every 10 ms.
  const timespec tick{0, 10000000};
  for (;;) {
    pollfd waits[2] = {{p.channel, POLLIN, 0}, {signals, POLLIN, 0}};
    ::syscall(SYS_ppoll, waits, signals < 0 ? 1 : 2, signals < 0 ? &tick : nullptr, nullptr, 0);
    siginfo_t info;
    info.si_pid = 0;
    if (::syscall(SYS_waitid, P_PID, child, &info, WEXITED | WNOHANG, nullptr) == 0 &&
        info.si_pid != 0) {
      report(p.channel, detail::kChildExited, info.si_code, info.si_status);
      ::syscall(SYS_exit_group, 0);
    }
    if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char request_byte = 0;
      const long n =
          ::syscall(SYS_recvfrom, p.channel, &request_byte, 1, MSG_DONTWAIT, nullptr, nullptr);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        ::syscall(SYS_exit_group, 0);  // the starter is gone
      }
      // Not yet collected, so the id is still the program's.
      if (n == 1 && request_byte == detail::kKillRequest) ::syscall(SYS_kill, child, SIGKILL);
    }
    if (signals >= 0 && (waits[1].revents & POLLIN) != 0) {
      signalfd_siginfo drained;
      ::syscall(SYS_read, signals, &drained, sizeof drained);
    }
  }
}

// The host's limit of open descriptors, for closing them one by one where close_range is
// missing.
int highest_descriptor() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > (1u << 20)) {
    return 1 << 20;
  }
  return static_cast<int>(limit.rlim_cur) - 1;
}

// Starts the supervisor of `plan` and waits for its word on the start. Returns the process
// handle, or kInvalidHandle with the last error set.
Handle start_supervised(SpawnPlan& plan, int channel_theirs, Handle channel_ours,
                        uint32_t& process_id) {
  constexpr size_t kStackSize = 256 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    set_last_error(kErrorNotEnoughMemory);
    return kInvalidHandle;
  }
  plan.channel = channel_theirs;
  // No handler of this process may run in the copy before it has set every signal to default.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  // No exit signal: the caller's SIGCHLD handling and waits never see the supervisor.
  const pid_t supervisor = ::clone(supervise, static_cast<char*>(stack) + kStackSize, 0, &plan);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStackSize);
  ::close(channel_theirs);
  if (supervisor < 0) {
    ::close(channel_ours);
    set_last_error(spawn_error(clone_error));
    return kInvalidHandle;
  }
  unsigned char received[sizeof(detail::SupervisorMessage) + 1];
  detail::SocketMessage<sizeof(int)> message(received, sizeof received);
  ssize_t n;
  do {
    n = ::recvmsg(channel_ours, &message.header, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  int watch = -1;
  if (n >= 0) message.take(SOL_SOCKET, SCM_RIGHTS, &watch);
  const std::optional<detail::SupervisorMessage> word =
      n < 0 ? std::nullopt : detail::read_supervisor_message(received, static_cast<size_t>(n));
  if (word && word->kind == detail::kChildStarted) {
    detail::register_process(channel_ours, supervisor, watch);
    process_id = static_cast<uint32_t>(word->value);
    return channel_ours;
  }
  if (watch >= 0) ::close(watch);
  detail::end_supervisor(supervisor);
  ::close(channel_ours);
  const bool refused = word && word->kind == detail::kStartFailed;
  set_last_error(refused ? spawn_error(word->value) : kErrorNotEnoughMemory);
  return kInvalidHandle;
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

  std::vector<std::string> args;
  try {
    for (const std::u16string& arg : split_command_line(command_line)) {
      args.push_back(utf16_to_utf8(arg));
    }
  } catch (const std::exception&) {
    return fail_with_error(kErrorInvalidParameter);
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

  // Standard handles: the given ones when they are inherited, else the null device. A handle
  // that serves as a standard handle reaches the child as that handle only, as on Windows where
  // the standard handle is the inherited handle itself: a child that closes its standard output
  // then holds no copy of it. The others keep their values. Everything else goes, whatever it
  // is and whoever opened it.
  SpawnPlan plan{};
  plan.program = program->c_str();
  plan.argv = argv.data();
  plan.envp = env;
  const Handle std_handles[3] = {startup.std_input, startup.std_output, startup.std_error};
  for (int slot = 0; slot < 3; ++slot) {
    const Handle h = std_handles[slot];
    plan.std_sources[slot] = startup.use_std_handles && inherited->count(h) != 0 ? h : -1;
  }
  if (startup.use_std_handles) {
    for (Handle h : std_handles) inherited->erase(h);
  }
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    return fail_with_error(win_error_from_errno(errno));
  }
  const Handle ours = detail::adopt_descriptor(sockets[0], false);
  const int theirs = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, 3);
  ::close(sockets[1]);
  if (ours == kInvalidHandle || theirs < 0) {
    const uint32_t err = ours == kInvalidHandle ? last_error() : win_error_from_errno(errno);
    if (ours != kInvalidHandle) ::close(ours);
    if (theirs >= 0) ::close(theirs);
    return fail_with_error(err);
  }
  std::vector<int> keep(inherited->begin(), inherited->end());
  keep.insert(std::upper_bound(keep.begin(), keep.end(), theirs), theirs);
  plan.keep = keep.data();
  plan.keep_count = keep.size();
  plan.max_descriptor = highest_descriptor();
  plan.own_session = (creation_flags & kCreateNoWindow) != 0;

  uint32_t pid = 0;
  const Handle process = start_supervised(plan, theirs, ours, pid);
  if (process == kInvalidHandle) return false;
  info.process = process;
  info.thread = kInvalidHandle;
  info.process_id = pid;
  info.thread_id = 0;
  return true;
}

}  // namespace korven::platform
