// Process handles: a pidfd per started child, with what the parent learnt about its end.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/handle_internal.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

struct ProcessEntry {
  pid_t pid = 0;
  bool reaped = false;
  uint32_t exit_code = 0;
  bool terminated = false;  // terminate_process sent the kill
  uint32_t terminate_code = 0;
};

struct ProcessTable {
  std::mutex mutex;
  std::map<Handle, ProcessEntry> entries;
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

// Collects the child's status without waiting, when it has ended. Requires the table's mutex.
void try_reap(ProcessEntry& e) {
  if (e.reaped) return;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(e.pid), &info, WEXITED | WNOHANG);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == ECHILD) {  // someone else reaped it; its status is lost
      e.reaped = true;
      e.exit_code = e.terminated ? e.terminate_code : 1;
    }
    return;
  }
  if (info.si_pid == 0) return;
  e.reaped = true;
  if (info.si_code == CLD_EXITED) {
    e.exit_code = static_cast<uint32_t>(info.si_status);
  } else if (e.terminated && info.si_status == SIGKILL) {
    e.exit_code = e.terminate_code;
  } else {
    e.exit_code = exit_code_of_signal(info.si_status);
  }
}

ProcessEntry* find(Handle h) {
  auto it = table().entries.find(h);
  return it == table().entries.end() ? nullptr : &it->second;
}

}  // namespace

namespace detail {

void register_process(Handle h, pid_t pid) {
  std::lock_guard lock(table().mutex);
  table().entries[h] = ProcessEntry{pid};
}

void release_process(Handle h) {
  pid_t orphan = 0;
  {
    std::lock_guard lock(table().mutex);
    ProcessEntry* e = find(h);
    if (e == nullptr) return;
    try_reap(*e);
    if (!e->reaped) orphan = e->pid;
    table().entries.erase(h);
  }
  if (orphan != 0) {
    // The child outlives its handle (a mount program keeps running): collect it when it ends so
    // it does not stay behind as a zombie.
    std::thread([orphan] {
      while (::waitpid(orphan, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

}  // namespace detail

uint32_t wait_for_process(Handle process, uint32_t timeout_ms) {
  {
    std::lock_guard lock(table().mutex);
    ProcessEntry* e = find(process);
    if (e == nullptr) {
      set_last_error(kErrorInvalidHandle);
      return kWaitFailed;
    }
    if (e->reaped) return kWaitObject0;
  }
  // A pidfd reads as ready once the process has ended.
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
    pollfd p{static_cast<int>(process), POLLIN, 0};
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
  std::lock_guard lock(table().mutex);
  ProcessEntry* e = find(process);
  if (e == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  try_reap(*e);
  exit_code = e->reaped ? e->exit_code : kStillActive;
  return true;
}

bool terminate_process(Handle process, uint32_t exit_code) {
  std::lock_guard lock(table().mutex);
  ProcessEntry* e = find(process);
  if (e == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  try_reap(*e);
  if (e->reaped) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  if (!e->terminated) {
    e->terminated = true;
    e->terminate_code = exit_code;
  }
  if (::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

}  // namespace korven::platform
