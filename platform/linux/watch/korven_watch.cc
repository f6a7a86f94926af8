// korven-watch: the watcher of one program the module starts on Linux, the other end of the
// process handle. The module starts it in place of a copy of itself, so it holds nothing of the
// caller's memory: no keys, no passwords, nothing of the host program. It lays out the program's
// descriptors, starts the program as its own child, reports the start and the end over the
// channel, kills the program on request, and leaves when the module closes the channel or goes.
//
// Its arguments, all from the module, in this order (descriptors in decimal, 3 or above):
//   1      the channel: the watcher's end of a SOCK_SEQPACKET socket pair of the UNIX domain
//   2      "1" to start the program in a session of its own, "0" to leave it in this one
//   3      the program's environment: a descriptor of a file that holds its entries, each
//          ended by a NUL, which the watcher reads from its start and closes; or -1 for the
//          watcher's own environment
//   4 to 6 the program's standard input, output and error: each an open descriptor, or -1 for
//          the null device
//   7      N, the number of descriptors the program inherits under their own numbers
//   8      on: those N descriptors, in increasing order
//   8+N    the program's host path; after it the program's argument vector, from its argv[0]
// The watcher's own environment is the module's caller's, never the one meant for the program,
// whose loader settings could keep the watcher from starting. Nothing after the program's path
// is read as an option, so the program's arguments may be anything. Descriptors appear once
// each. Arguments the module does not write are reported as
// a failed start with EINVAL; without a channel the watcher says so on standard error and ends
// with status 2.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/linux/handle_internal.h"

extern char** environ;

namespace {

namespace detail = korven::platform::detail;

constexpr int kChannelArgument = 1;
constexpr int kSessionArgument = 2;
constexpr int kEnvironmentArgument = 3;
constexpr int kFirstStandardArgument = 4;
constexpr int kKeptCountArgument = 7;
constexpr int kFirstKeptArgument = 8;

struct Plan {
  int channel = -1;
  bool own_session = false;
  int environment = -1;            // -1: the watcher's own
  int standard[3] = {-1, -1, -1};  // -1: the null device
  std::vector<int> kept;           // the inherited descriptors, in increasing order
  const char* program = nullptr;
  char** program_argv = nullptr;
};

// The whole number `text` in [low, high], written as the module writes numbers: decimal digits,
// a minus before a negative one, no plus, no leading zero. False for anything else.
bool parse_number(const char* text, long low, long high, long& out) {
  const bool negative = text[0] == '-';
  const char* digits = negative ? text + 1 : text;
  if (digits[0] < '0' || digits[0] > '9' || (digits[0] == '0' && digits[1] != '\0')) return false;
  long value = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > (LONG_MAX - 9) / 10) return false;
    value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool parse_descriptor(const char* text, bool null_device_allowed, int& out) {
  long value = 0;
  if (!parse_number(text, null_device_allowed ? -1 : 3, INT_MAX, value)) return false;
  if (value >= 0 && value < 3) return false;
  out = static_cast<int>(value);
  return true;
}

// Whether `fd` is the end of a UNIX socket pair of whole messages, as the module's channel is.
bool is_channel(int fd) {
  int type = 0, domain = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) {
    return false;
  }
  size = sizeof domain;
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

// Everything but the channel, which the caller has read already. False for arguments the module
// does not write.
bool parse_plan(int argc, char** argv, Plan& plan) {
  if (argc <= kFirstKeptArgument) return false;
  plan.own_session = std::strcmp(argv[kSessionArgument], "1") == 0;
  if (!plan.own_session && std::strcmp(argv[kSessionArgument], "0") != 0) return false;
  if (!parse_descriptor(argv[kEnvironmentArgument], true, plan.environment) ||
      plan.environment == plan.channel) {
    return false;
  }
  for (int slot = 0; slot < 3; ++slot) {
    if (!parse_descriptor(argv[kFirstStandardArgument + slot], true, plan.standard[slot]) ||
        plan.standard[slot] == plan.channel ||
        (plan.standard[slot] >= 0 && plan.standard[slot] == plan.environment)) {
      return false;
    }
  }
  long count = 0;
  if (!parse_number(argv[kKeptCountArgument], 0, argc - kFirstKeptArgument - 1, count)) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    int fd = 0;
    if (!parse_descriptor(argv[kFirstKeptArgument + i], false, fd) || fd == plan.channel ||
        fd == plan.environment || (!plan.kept.empty() && fd <= plan.kept.back())) {
      return false;
    }
    plan.kept.push_back(fd);
  }
  plan.program = argv[kFirstKeptArgument + count];
  plan.program_argv = argv + kFirstKeptArgument + count + 1;
  return true;
}

// Reads the program's environment from the plan's file and closes it: the entries, each ended
// by a NUL, into `text`, and pointers to them into `entries` (null-terminated). Returns 0 or an
// errno: EINVAL for a last entry without its NUL.
int read_environment(const Plan& plan, std::vector<char>& text, std::vector<char*>& entries) {
  int error = 0;
  char buffer[65536];
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(plan.environment, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    text.insert(text.end(), buffer, buffer + n);
    offset += n;
  }
  ::close(plan.environment);
  if (error != 0) return error;
  if (!text.empty() && text.back() != '\0') return EINVAL;
  for (size_t at = 0; at < text.size(); at += std::strlen(text.data() + at) + 1) {
    entries.push_back(text.data() + at);
  }
  entries.push_back(nullptr);
  return 0;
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

#if !defined(SYS_close_range)
#define SYS_close_range 436
#endif

void close_span(int first, int last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  const int top = last < highest_descriptor() ? last : highest_descriptor();
  for (int fd = first; fd <= top; ++fd) ::close(fd);
}

// Closes every descriptor from `first` on but the channel and, with `keep_inherited`, the
// plan's inherited ones.
void close_all_but(const Plan& plan, bool keep_inherited, int first) {
  std::vector<int> keep;
  if (keep_inherited) keep = plan.kept;
  keep.insert(std::upper_bound(keep.begin(), keep.end(), plan.channel), plan.channel);
  int next = first;
  for (int fd : keep) {
    close_span(next, fd - 1);
    next = fd + 1;
  }
  close_span(next, INT_MAX);
}

void report(int channel, int32_t kind, int32_t code, int32_t value) {
  detail::SupervisorMessage m{kind, code, value};
  while (::send(channel, &m, sizeof m, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void fail(const Plan& plan, int error) {
  report(plan.channel, detail::kStartFailed, 0, error);
  ::_exit(0);
}

// The word that the program started, with a descriptor that reads as ready once it has ended
// when the system offers one (`watch` -1: none).
void report_started(int channel, pid_t child, int watch) {
  detail::SupervisorMessage m{detail::kChildStarted, 0, static_cast<int32_t>(child)};
  iovec part{&m, sizeof m};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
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
    std::memcpy(CMSG_DATA(rights), &watch, sizeof watch);
  }
  while (::sendmsg(channel, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The program's standard descriptors on 0 to 2, its inherited ones open under their numbers,
// nothing else but the channel. Returns 0 or the errno of the step that failed.
int lay_out_descriptors(const Plan& plan) {
  for (int slot = 0; slot < 3; ++slot) {
    int source = plan.standard[slot];
    if (source < 0) {
      source = ::open("/dev/null", O_RDWR);
      if (source < 0) return errno;
    }
    if (source != slot && ::dup2(source, slot) < 0) return errno;
    if (plan.standard[slot] < 0 && source > slot) ::close(source);
  }
  for (int fd : plan.kept) {
    if (::fcntl(fd, F_SETFD, 0) < 0) return errno;
  }
  close_all_but(plan, true, 3);
  return 0;
}

// Starts the program with every signal unblocked at its default (this process holds them all
// at their default), in a session of its own when the plan says so. Returns 0 or the errno of
// the failed start.
int start_program(const Plan& plan, char* const* environment, pid_t& child) {
  posix_spawnattr_t attributes;
  int error = posix_spawnattr_init(&attributes);
  if (error != 0) return error;
  sigset_t none;
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (plan.own_session) flags |= POSIX_SPAWN_SETSID;
  error = posix_spawnattr_setflags(&attributes, flags);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) {
    error = posix_spawn(&child, plan.program, nullptr, &attributes, plan.program_argv, environment);
  }
  posix_spawnattr_destroy(&attributes);
  return error;
}

[[noreturn]] void watch(const Plan& plan, pid_t child) {
  const int channel = plan.channel;
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  const int signals = ::signalfd(-1, &child_signal, SFD_CLOEXEC);
  // Not yet collected, so the id is the program's; a kernel without pidfds gives none.
  const int watched = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  report_started(channel, child, watched);

  // Without a signal descriptor the end is looked for every 10 ms.
  const timespec tick{0, 10000000};
  while (true) {
    pollfd waits[2] = {{channel, POLLIN, 0}, {signals, POLLIN, 0}};
    ::ppoll(waits, signals < 0 ? 1 : 2, signals < 0 ? &tick : nullptr, nullptr);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG) == 0 &&
        info.si_pid != 0) {
      report(channel, detail::kChildExited, info.si_code, info.si_status);
      ::_exit(0);
    }
    if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char request = 0;
      const ssize_t n = ::recv(channel, &request, 1, MSG_DONTWAIT);
      // The module closed the handle, or its process is gone: the program goes on alone.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) ::_exit(0);
      // Not yet collected, so the id is still the program's; its pidfd names it in any case.
      if (n == 1 && request == detail::kKillRequest &&
          (watched < 0 || ::syscall(SYS_pidfd_send_signal, watched, SIGKILL, nullptr, 0) != 0)) {
        ::kill(child, SIGKILL);
      }
    }
    if (signals >= 0 && (waits[1].revents & POLLIN) != 0) {
      signalfd_siginfo drained;
      if (::read(signals, &drained, sizeof drained) < 0) {
        // Nothing to drain; the next wait looks again.
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every signal stays blocked here, as the module started this process: the terminal's Ctrl-C
  // and hang-up, which reach the caller's group, leave the watcher in place. Every disposition
  // goes back to its default, since an ignored one outlives the start: an ignored SIGCHLD would
  // have the program's status thrown away.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);

  Plan plan;
  if (argc <= kChannelArgument || !parse_descriptor(argv[kChannelArgument], false, plan.channel) ||
      !is_channel(plan.channel)) {
    static const char kUsage[] = "korven-watch: started by the Korven backend module only\n";
    if (::write(STDERR_FILENO, kUsage, sizeof kUsage - 1) < 0) {
      // Nobody to tell.
    }
    return 2;
  }
  ::fcntl(plan.channel, F_SETFD, FD_CLOEXEC);
  if (!parse_plan(argc, argv, plan)) fail(plan, EINVAL);
  std::vector<char> environment_text;
  std::vector<char*> environment;
  if (plan.environment >= 0) {
    if (const int error = read_environment(plan, environment_text, environment); error != 0) {
      fail(plan, error);
    }
  }
  if (const int error = lay_out_descriptors(plan); error != 0) fail(plan, error);
  pid_t child = 0;
  if (const int error =
          start_program(plan, plan.environment >= 0 ? environment.data() : environ, child);
      error != 0) {
    fail(plan, error);
  }
  // The program holds its descriptors now; copies kept here would hold its pipes open.
  close_all_but(plan, false, 0);
  watch(plan, child);
}
