// Process handles. Every child runs under a supervisor of ours, the watcher program korven-watch
// (see child_process.cc): the handle is this process's end of a message channel to it. The
// supervisor reports the child's exit status and kills the child on request (this process
// kills it through the child's pidfd as well, where it has one); closing the handle
// shuts the channel down, the supervisor leaves, and a child still running then belongs to the
// system, not to the caller. The supervisor is no child of the caller, and this process never
// signals or collects it by its id, which may name another process by then.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/linux/handle_internal.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

struct ProcessEntry {
  pid_t owner = 0;  // the process that started the program; a forked copy holds no process handle
  int watch = -1;   // a pidfd of the program, when the system offers one
  bool ended = false;
  bool status_lost = false;  // the supervisor went without reporting the child's end
  uint32_t exit_code = 0;
  bool terminated = false;  // terminate_process asked for the kill
  uint32_t terminate_code = 0;
  uint64_t serial = 0;  // tells this entry from a later one under the same handle value
};

struct ProcessTable {
  std::mutex mutex;
  std::map<Handle, ProcessEntry> entries;
  uint64_t next_serial = 1;
};

ProcessTable& table() {
  static ProcessTable t;
  return t;
}

// The Windows status a fault leaves as exit code.
uint32_t exit_code_of_signal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005u;  // access violation
    case SIGILL:
      return 0xC000001Du;  // illegal instruction
    case SIGFPE:
      return 0xC0000094u;  // integer divide by zero
    case SIGABRT:
      return 3;  // what abort() leaves on Windows
    default:
      return 1;
  }
}

// How long a caller waits, in real time, for the report of a program that has ended: the
// supervisor sends it as soon as it has collected the program, so a report this late will not
// come (the supervisor is stopped or gone) and the status counts as lost.
constexpr int kReportWaitMs = 2000;

// Reads what has arrived of the supervisor's report, never waiting. True once the entry is
// settled (ended, with its code or a lost status); false while nothing has arrived. Requires the
// table's mutex.
bool take_report(Handle h, ProcessEntry& e) {
  if (e.ended) return true;
  unsigned char received[sizeof(detail::SupervisorMessage) + 1];
  ssize_t n;
  bool reset_seen = false;
  while (true) {
    n = ::recv(h, received, sizeof received, MSG_DONTWAIT);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    // A supervisor that leaves with a kill request still unread makes the system report a reset
    // first, once, although its exit report is queued behind it: read on before judging.
    if (errno == ECONNRESET && !reset_seen) {
      reset_seen = true;
      continue;
    }
    break;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  e.ended = true;
  const std::optional<detail::SupervisorMessage> message =
      n < 0 ? std::nullopt : detail::read_supervisor_message(received, static_cast<size_t>(n));
  if (!message || message->kind != detail::kChildExited) {
    e.status_lost = true;
  } else if (message->code == CLD_EXITED) {
    e.exit_code = static_cast<uint32_t>(message->value);
  } else if (e.terminated && message->value == SIGKILL) {
    e.exit_code = e.terminate_code;
  } else {
    e.exit_code = exit_code_of_signal(message->value);
  }
  return true;
}

// Whether the program has ended by its pidfd (false without one). Requires the table's mutex.
bool program_ended(const ProcessEntry& e) {
  pollfd ended{e.watch, POLLIN, 0};
  return e.watch >= 0 && ::poll(&ended, 1, 0) > 0;
}

// The entry of a process handle of this process. A forked copy of the caller inherits the
// table and the channel but not the handle: reading the channel there would take the owner's
// report, and closing it would end the owner's supervisor. Null, with ERROR_INVALID_HANDLE as
// the last error, for any other handle.
ProcessEntry* find(Handle h) {
  auto it = table().entries.find(h);
  if (it == table().entries.end() || it->second.owner != ::getpid()) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

namespace detail {

std::optional<SupervisorMessage> read_supervisor_message(const void* bytes, size_t size) {
  SupervisorMessage m;
  if (size != sizeof m) return std::nullopt;
  std::memcpy(&m, bytes, sizeof m);
  bool valid = false;
  switch (m.kind) {
    case kChildStarted:
    case kStartFailed:
      valid = m.code == 0 && m.value > 0;
      break;
    case kChildExited:
      if (m.code == CLD_EXITED) {
        valid = m.value >= 0 && m.value <= 255;
      } else if (m.code == CLD_KILLED || m.code == CLD_DUMPED) {
        valid = m.value >= 1 && m.value <= 64;
      }
      break;
    default:
      break;
  }
  if (!valid) return std::nullopt;
  return m;
}

void register_process(Handle h, int watch) {
  std::lock_guard lock(table().mutex);
  ProcessEntry entry;
  entry.owner = ::getpid();
  entry.watch = watch;
  entry.serial = table().next_serial++;
  table().entries[h] = entry;
}

void release_process(Handle h) {
  std::lock_guard lock(table().mutex);
  auto it = table().entries.find(h);
  if (it == table().entries.end()) return;
  // The supervisor leaves once the channel is shut down, even where a forked copy of this process
  // still holds a descriptor of it. A forked copy only drops its copies of the descriptors.
  if (it->second.owner == ::getpid()) ::shutdown(h, SHUT_RDWR);
  if (it->second.watch >= 0) ::close(it->second.watch);
  table().entries.erase(it);
}

}  // namespace detail

uint32_t wait_for_process(Handle process, uint32_t timeout_ms) {
  int watch = process;
  {
    std::lock_guard lock(table().mutex);
    ProcessEntry* e = find(process);
    if (e == nullptr) return kWaitFailed;
    if (e->ended) return kWaitObject0;
    if (e->watch >= 0) watch = e->watch;
  }
  // The program's pidfd reads as ready the moment it ends; without one, the channel does once
  // the supervisor has reported the end (or is gone).
  const bool unlimited = timeout_ms == kInfinite;
  uint64_t real_ns = static_cast<uint64_t>(timeout_ms) * 1000000u / clock_speed();
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (true) {
    timespec remaining{};
    if (!unlimited) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t spent = static_cast<uint64_t>(now.tv_sec - start.tv_sec) * 1000000000u +
                       static_cast<uint64_t>(now.tv_nsec) - static_cast<uint64_t>(start.tv_nsec);
      uint64_t left = spent >= real_ns ? 0 : real_ns - spent;
      remaining = {static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
    }
    pollfd p{watch, POLLIN, 0};
    int rc = ::ppoll(&p, 1, unlimited ? nullptr : &remaining, nullptr);
    if (rc > 0) return kWaitObject0;
    if (rc == 0) return kWaitTimeout;
    if (errno != EINTR) {
      set_last_error_from_errno(errno);
      return kWaitFailed;
    }
  }
}

bool get_exit_code_process(Handle process, uint32_t& exit_code) {
  std::unique_lock lock(table().mutex);
  ProcessEntry* e = find(process);
  if (e == nullptr) return false;
  if (!take_report(process, *e) && program_ended(*e)) {
    // The program has ended, so its report is on its way: wait for it, but with the table free
    // (a stopped supervisor would hold up every call on every process handle) and not for ever.
    const uint64_t serial = e->serial;
    lock.unlock();
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (true) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t spent_ms =
          (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (spent_ms >= kReportWaitMs) break;
      // Closing the handle meanwhile shuts the channel down, which ends this wait.
      pollfd report{static_cast<int>(process), POLLIN, 0};
      const int rc = ::poll(&report, 1, static_cast<int>(kReportWaitMs - spent_ms));
      if (rc != 0 && !(rc < 0 && errno == EINTR)) break;
    }
    lock.lock();
    e = find(process);
    if (e == nullptr) return false;
    if (e->serial != serial) {
      set_last_error(kErrorInvalidHandle);
      return false;
    }
    if (!take_report(process, *e)) {
      e->ended = true;
      e->status_lost = true;
    }
  }
  if (e->status_lost) {
    // Never a made-up code: without the report there is nothing true to answer.
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  exit_code = e->ended ? e->exit_code : kStillActive;
  return true;
}

bool terminate_process(Handle process, uint32_t exit_code) {
  std::lock_guard lock(table().mutex);
  ProcessEntry* e = find(process);
  if (e == nullptr) return false;
  if (take_report(process, *e) || program_ended(*e)) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  // The program's pidfd names it for certain, even once its id is free again: kill it from here,
  // so that a supervisor that is stopped or slow keeps it alive no longer.
  bool killed = false;
  if (e->watch >= 0) {
    if (::syscall(SYS_pidfd_send_signal, e->watch, SIGKILL, nullptr, 0) == 0) {
      killed = true;
    } else if (errno == ESRCH) {
      // Collected by its supervisor already: it ended on its own.
      set_last_error(kErrorAccessDenied);
      return false;
    }
  }
  if (!e->terminated) {
    e->terminated = true;
    e->terminate_code = exit_code;
  }
  // Without a pidfd only the supervisor may signal the program: it alone knows that the id still
  // names it. With one, the request does no harm.
  const char request = detail::kKillRequest;
  ssize_t n;
  do {
    n = ::send(process, &request, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n != 1 && !killed) {
    const int err = errno;
    // The program may have ended since: its supervisor then left with the report.
    take_report(process, *e);
    set_last_error(e->ended || program_ended(*e) ? kErrorAccessDenied : win_error_from_errno(err));
    return false;
  }
  return true;
}

}  // namespace korven::platform
