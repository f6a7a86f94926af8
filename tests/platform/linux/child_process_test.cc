#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/utf.h"
#include "platform/clock.h"
#include "platform/environment_block.h"
#include "platform/linux/handle_internal.h"
#include "platform/linux/trusted_path.h"
#include "platform/module_file.h"
#include "platform/pipe.h"
#include "platform/pipe_io.h"
#include "platform/process_attribute_list.h"
#include "platform/win_error.h"
#include "tests/support/gcc_false_positive.h"
#include "tests/support/no_pidfd.h"
#include "tests/support/shared_group.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

// Runs `/bin/sh -c script` with its output on a pipe; `extra` handles are inherited too.
struct ShellRun {
  std::string output;
  uint32_t exit_code = 0;
};

std::u16string quote(const std::string& s) {
  std::u16string out = u"\"";
  for (char c : s) {
    if (c == '"') out += u"\\";
    out.push_back(static_cast<char16_t>(c));
  }
  return out + u"\"";
}

// Starts `program` with the standard handles of `startup`, inheriting exactly `allow`.
bool start_inheriting(std::u16string_view program, std::u16string_view line,
                      std::vector<Handle> allow, StartupInfo startup, ProcessInformation& info,
                      uint32_t flags = kCreateNoWindow, const char16_t* environment = nullptr) {
  std::vector<uint8_t> storage(process_attribute_list_size(1));
  if (!initialize_process_attribute_list(storage.data(), storage.size(), 1)) return false;
  bool ok = set_handle_list_attribute(storage.data(), allow.data(), allow.size());
  startup.use_std_handles = true;
  startup.attribute_list = storage.data();
  ok = ok && create_process(program, line, true, kExtendedStartupInfoPresent | flags, environment,
                            startup, info);
  delete_process_attribute_list(storage.data());
  return ok;
}

bool start_shell(const std::string& script, std::vector<Handle> allow, Handle out,
                 ProcessInformation& info, uint32_t flags = kCreateNoWindow) {
  StartupInfo startup;
  startup.std_output = out;
  startup.std_error = out;
  return start_inheriting(u"Z:\\bin\\sh", u"sh -c " + quote(script), std::move(allow), startup,
                          info, flags);
}

ShellRun run_shell(const std::string& script, std::vector<Handle> extra = {},
                   uint32_t flags = kCreateNoWindow) {
  Handle r, w;
  EXPECT_TRUE(create_pipe(r, w, true));
  set_handle_inheritable(r, false);
  extra.insert(extra.begin(), w);
  ProcessInformation info;
  bool started = start_shell(script, extra, w, info, flags);
  close_handle(w);
  ShellRun run;
  if (!started) {
    ADD_FAILURE() << "start failed: " << last_error();
    close_handle(r);
    return run;
  }
  char buffer[4096];
  while (true) {
    uint32_t available = 0;
    if (!peek_pipe(r, available)) break;
    if (available == 0) {
      sleep_ms(1);
      continue;
    }
    uint32_t n = std::min<uint32_t>(available, sizeof(buffer));
    EXPECT_TRUE(read_exact(r, buffer, n));
    run.output.append(buffer, n);
  }
  EXPECT_EQ(last_error(), kErrorBrokenPipe);
  EXPECT_EQ(wait_for_process(info.process, kInfinite), kWaitObject0);
  EXPECT_TRUE(get_exit_code_process(info.process, run.exit_code));
  close_handle(info.process);
  close_handle(r);
  return run;
}

TEST(ChildProcess, CollectsOutputAndExitCode) {
  test::TempDir dir;
  ShellRun run = run_shell("echo hello; echo oops >&2; exit 7");
  EXPECT_EQ(run.output, "hello\noops\n");
  EXPECT_EQ(run.exit_code, 7u);
}

TEST(ChildProcess, InheritsOnlyTheAllowList) {
  test::TempDir dir;
  Handle other_r, other_w, listed_r, listed_w;
  ASSERT_TRUE(create_pipe(other_r, other_w, true));  // inheritable but not listed
  ASSERT_TRUE(create_pipe(listed_r, listed_w, true));
  close_handle(other_r);  // leaves a gap below the listed handle
  ShellRun run =
      run_shell("for f in 3 4 5 6 7 8 9; do if { true >&$f; } 2>/dev/null; then echo $f; fi; done",
                {listed_w});
  std::string listed = std::to_string(listed_w);
  EXPECT_NE(("\n" + run.output).find("\n" + listed + "\n"), std::string::npos) << run.output;
  KORVEN_GCC_FALSE_POSITIVE(
      "-Wrestrict",
      EXPECT_EQ(("\n" + run.output).find("\n" + std::to_string(other_w) + "\n"), std::string::npos)
          << run.output);
  for (Handle h : {other_w, listed_r, listed_w}) close_handle(h);
}

TEST(ChildProcess, RefusesAListedHandleThatIsNotInheritable) {
  test::TempDir dir;
  Handle r, w;
  ASSERT_TRUE(create_pipe(r, w, false));
  ProcessInformation info;
  EXPECT_FALSE(start_shell("exit 0", {w}, w, info));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  close_handle(r);
  close_handle(w);
}

TEST(ChildProcess, RefusesOverlongCommandLineAndMissingProgram) {
  test::TempDir dir;
  StartupInfo startup;
  ProcessInformation info;
  std::u16string line = u"sh " + std::u16string(kMaxCommandLineUnits - 3, u'x');
  EXPECT_FALSE(create_process(u"Z:\\nonexistent\\sh", line, false, 0, nullptr, startup, info));
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  line.push_back(u'x');
  EXPECT_FALSE(create_process(u"Z:\\bin\\sh", line, false, 0, nullptr, startup, info));
  EXPECT_EQ(last_error(), kErrorFilenameExcedRange);
  // A UTF-16 environment block without the flag that says so.
  EXPECT_FALSE(create_process(u"Z:\\bin\\sh", u"sh", false, 0, u"A=1\0", startup, info));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);

  // Programs the system will not run: the failed start is reported, and nothing is left behind.
  const std::pair<const char*, uint32_t> refused[] = {{"plain", kErrorAccessDenied},
                                                      {"garbage", 193}};
  test::write_host_file(dir.host("plain"), "#!/bin/sh\n");
  test::write_host_file(dir.host("garbage"), std::string(64, '\x7f'));
  ::chmod(dir.host("garbage").c_str(), 0755);
  for (const auto& [name, error] : refused) {
    EXPECT_FALSE(create_process(dir.win(name), u"x", false, 0, nullptr, startup, info));
    EXPECT_EQ(last_error(), error) << name;
  }
  siginfo_t child{};
  EXPECT_EQ(::waitid(P_ALL, 0, &child, WEXITED | WNOHANG | __WALL), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, TerminateSetsTheExitCodeAndFaultsGiveWindowsStatus) {
  test::TempDir dir;
  StartupInfo startup;
  ProcessInformation info;
  ASSERT_TRUE(
      create_process(u"Z:\\bin\\sh", u"sh -c \"sleep 60\"", false, 0, nullptr, startup, info));
  EXPECT_EQ(wait_for_process(info.process, 0), kWaitTimeout);
  uint32_t code = 0;
  ASSERT_TRUE(get_exit_code_process(info.process, code));
  EXPECT_EQ(code, kStillActive);
  ASSERT_TRUE(terminate_process(info.process, 42));
  EXPECT_EQ(wait_for_process(info.process, 5000), kWaitObject0);
  ASSERT_TRUE(get_exit_code_process(info.process, code));
  EXPECT_EQ(code, 42u);
  close_handle(info.process);

  ASSERT_TRUE(
      create_process(u"Z:\\bin\\sh", u"sh -c \"kill -SEGV $$\"", false, 0, nullptr, startup, info));
  EXPECT_EQ(wait_for_process(info.process, kInfinite), kWaitObject0);
  ASSERT_TRUE(get_exit_code_process(info.process, code));
  EXPECT_EQ(code, 0xC0000005u);
  close_handle(info.process);
}

// A host program that ignores SIGCHLD has its children reaped by the kernel, and an old kernel
// has no pidfds; neither may cost a real exit code or a sound kill. Run in a copy of the test
// program, since neither can be undone.
TEST(ChildProcess, ExitCodesAndKillsNeedNeitherSigchldNorPidfds) {
  for (bool pidfds : {true, false}) {
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
      if (!pidfds && !test::refuse_pidfd_open()) ::_exit(10);
      ::signal(SIGCHLD, SIG_IGN);
      StartupInfo startup;
      ProcessInformation info;
      uint32_t code = 0;
      if (!create_process(u"Z:\\bin\\sh", u"sh -c \"exit 7\"", false, 0, nullptr, startup, info) ||
          wait_for_process(info.process, kInfinite) != kWaitObject0 ||
          !get_exit_code_process(info.process, code) || code != 7) {
        ::_exit(11);
      }
      close_handle(info.process);
      if (!create_process(u"Z:\\bin\\sh", u"sh -c \"sleep 60\"", false, 0, nullptr, startup,
                          info) ||
          wait_for_process(info.process, 0) != kWaitTimeout ||
          !terminate_process(info.process, 42) ||
          wait_for_process(info.process, 5000) != kWaitObject0 ||
          !get_exit_code_process(info.process, code) || code != 42 ||
          terminate_process(info.process, 1)) {
        ::_exit(12);
      }
      close_handle(info.process);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "pidfds " << pidfds << ", status " << status;
  }
}

// A field of a /proc/<pid>/stat text after the command (numbered as in proc(5), from 3 on).
std::string stat_field(const std::string& stat, int field) {
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return {};
  at += 2;
  for (int i = 3; i < field; ++i) at = stat.find(' ', at) + 1;
  return stat.substr(at, stat.find(' ', at) - at);
}

// The same of a running process, or "" when it is gone.
std::string proc_stat_field(pid_t pid, int field) {
  try {
    return stat_field(test::read_host_file("/proc/" + std::to_string(pid) + "/stat"), field);
  } catch (const std::exception&) {
    return {};
  }
}

void wait_for_state(pid_t pid, char state) {
  while (proc_stat_field(pid, 3) != std::string(1, state)) sleep_ms(1);
}

// Waits until `pid` has ended: gone, or a zombie left for whoever adopted it.
void wait_until_gone(pid_t pid) {
  for (std::string state = proc_stat_field(pid, 3); !state.empty() && state != "Z";
       state = proc_stat_field(pid, 3)) {
    sleep_ms(1);
  }
}

// A program that ends with code 7 once its standard input closes: `release` closes it.
struct HeldProgram {
  ProcessInformation info;
  Handle release = kInvalidHandle;
};

HeldProgram start_held_program() {
  HeldProgram held;
  Handle r;
  EXPECT_TRUE(create_pipe(r, held.release, true));
  set_handle_inheritable(held.release, false);
  StartupInfo startup;
  startup.std_input = r;
  EXPECT_TRUE(
      start_inheriting(u"Z:\\bin\\sh", u"sh -c \"read x; exit 7\"", {r}, startup, held.info));
  close_handle(r);
  return held;
}

void expect_exit_code_then_close(Handle process, uint32_t expected) {
  EXPECT_EQ(wait_for_process(process, kInfinite), kWaitObject0);
  uint32_t code = 0;
  EXPECT_TRUE(get_exit_code_process(process, code)) << last_error();
  EXPECT_EQ(code, expected);
  close_handle(process);
}

// The supervisor collects the program while a kill request waits unread in its queue: it
// leaves with the request unread, and the exit report queued behind the reset the system then
// signals must still be read. The supervisor is held stopped so the two cross for certain; the
// program, killed by the caller itself, ends meanwhile.
TEST(ChildProcess, ExitCodeSurvivesATerminateThatCrossesTheExit) {
  test::TempDir dir;
  HeldProgram held = start_held_program();
  const auto program = static_cast<pid_t>(held.info.process_id);
  const pid_t supervisor = std::stoi(proc_stat_field(program, 4));
  ASSERT_EQ(::kill(supervisor, SIGSTOP), 0);
  wait_for_state(supervisor, 'T');
  EXPECT_TRUE(terminate_process(held.info.process, 42));
  wait_for_state(program, 'Z');
  ASSERT_EQ(::kill(supervisor, SIGCONT), 0);
  // Gone, or a zombie left for whoever adopted it.
  wait_until_gone(supervisor);

  close_handle(held.release);
  expect_exit_code_then_close(held.info.process, 42);
}

// A supervisor stopped by someone else neither keeps a terminated program alive nor holds up the
// caller's other calls: the status that cannot arrive counts as lost after a while, and the
// handle closes meanwhile. Run in a copy of the test program that an alarm ends should a call
// hang; the supervisor goes on afterwards.
TEST(ChildProcess, AStoppedSupervisorHoldsNothingUp) {
  test::TempDir dir;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    ::alarm(20);
    StartupInfo startup;
    ProcessInformation info;
    if (!create_process(u"Z:\\bin\\sleep", u"sleep 1000", false, 0, nullptr, startup, info)) {
      ::_exit(10);
    }
    const auto program = static_cast<pid_t>(info.process_id);
    const pid_t supervisor = std::stoi(proc_stat_field(program, 4));
    if (::write(report[1], &supervisor, sizeof supervisor) != sizeof supervisor) ::_exit(11);
    if (::kill(supervisor, SIGSTOP) != 0) ::_exit(12);
    wait_for_state(supervisor, 'T');
    if (!terminate_process(info.process, 42)) ::_exit(13);
    // Ended, though its supervisor cannot collect it.
    wait_for_state(program, 'Z');
    if (wait_for_process(info.process, kInfinite) != kWaitObject0) ::_exit(14);
    std::atomic<bool> still_active{false};
    std::thread reader([&] {
      uint32_t code = 0;
      still_active = get_exit_code_process(info.process, code) && code == kStillActive;
    });
    std::thread closer([&] { close_handle(info.process); });
    reader.join();
    closer.join();
    ::_exit(still_active ? 15 : 0);
  }
  ::close(report[1]);
  pid_t supervisor = 0;
  const bool known = ::read(report[0], &supervisor, sizeof supervisor) == sizeof supervisor;
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  if (known) ::kill(supervisor, SIGCONT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A program that ended before the terminate is not terminated, and its status arrives once its
// stopped supervisor goes on.
TEST(ChildProcess, TerminateAfterTheEndIsRefusedWithoutWaiting) {
  test::TempDir dir;
  HeldProgram held = start_held_program();
  const auto program = static_cast<pid_t>(held.info.process_id);
  const pid_t supervisor = std::stoi(proc_stat_field(program, 4));
  ASSERT_EQ(::kill(supervisor, SIGSTOP), 0);
  wait_for_state(supervisor, 'T');
  close_handle(held.release);
  wait_for_state(program, 'Z');
  EXPECT_FALSE(terminate_process(held.info.process, 42));
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  ASSERT_EQ(::kill(supervisor, SIGCONT), 0);
  expect_exit_code_then_close(held.info.process, 7);
}

// A forked copy of the caller shares the handle's channel, but the program is not its own: it
// may neither end it, nor read its status, nor end its supervisor by closing its copy.
TEST(ChildProcess, AForkedCopyOfTheCallerHoldsNoProcessHandle) {
  test::TempDir dir;
  HeldProgram held = start_held_program();
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    uint32_t code = 0;
    const bool refused = !terminate_process(held.info.process, 1) &&
                         last_error() == kErrorInvalidHandle &&
                         !get_exit_code_process(held.info.process, code) &&
                         wait_for_process(held.info.process, 0) == kWaitFailed;
    ::_exit(refused && close_handle(held.info.process) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  close_handle(held.release);
  expect_exit_code_then_close(held.info.process, 7);
}

// The descriptors a start passes lose close-on-exec only in the watcher's own copy of the
// descriptor table: a process another thread forks meanwhile finds each of them still
// close-on-exec, so a program it goes on to run holds neither the channel nor a pipe end.
TEST(ChildProcess, AProcessForkedDuringAStartGetsNoneOfItsDescriptors) {
  constexpr int kScanned = 1024;
  std::array<bool, kScanned> open_before{};
  for (int fd = 3; fd < kScanned; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    open_before[fd] = flags >= 0 && (flags & FD_CLOEXEC) == 0;
  }
  Handle r, w;
  ASSERT_TRUE(create_pipe(r, w, true));
  std::atomic<bool> stop{false};
  std::atomic<int> forks{0}, leaks{0};
  std::thread forker([&] {
    while (!stop) {
      const pid_t copy = ::fork();
      if (copy == 0) {
        for (int fd = 3; fd < kScanned; ++fd) {
          const long flags = ::syscall(SYS_fcntl, fd, F_GETFD);
          if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && !open_before[fd]) ::_exit(1);
        }
        ::_exit(0);
      }
      int status = 0;
      if (copy < 0 || ::waitpid(copy, &status, 0) != copy) continue;
      ++forks;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++leaks;
    }
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(run_shell("exit 3", {r}).exit_code, 3u);
  stop = true;
  forker.join();
  close_handle(r);
  close_handle(w);
  EXPECT_GT(forks.load(), 0);
  EXPECT_EQ(leaks.load(), 0) << "of " << forks.load() << " forks";
}

// A caller that is killed takes its watchers with it: each sees the channel close and leaves.
// The program goes on, as on Windows, where a process outlives the one that started it.
TEST(ChildProcess, TheWatcherLeavesWhenTheCallerIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    StartupInfo startup;
    ProcessInformation info;
    if (!create_process(u"Z:\\bin\\sleep", u"sleep 60", false, kCreateNoWindow, nullptr, startup,
                        info)) {
      ::_exit(1);
    }
    const auto program = static_cast<pid_t>(info.process_id);
    const pid_t pids[2] = {program, std::stoi(proc_stat_field(program, 4))};
    if (::write(report[1], pids, sizeof pids) != static_cast<ssize_t>(sizeof pids)) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t pids[2] = {};
  const bool reported = ::read(report[0], pids, sizeof pids) == static_cast<ssize_t>(sizeof pids);
  ::close(report[0]);
  ::kill(caller, SIGKILL);
  ASSERT_EQ(::waitpid(caller, nullptr, 0), caller);
  ASSERT_TRUE(reported);
  const auto [program, watcher] = pids;
  ASSERT_NE(watcher, caller);
  // Gone, or a zombie left for whoever adopted it.
  // A loaded machine can take a while to schedule the watcher's exit: wait up to 20 s.
  for (int i = 0;
       i < 20000 && proc_stat_field(watcher, 3) != "" && proc_stat_field(watcher, 3) != "Z"; ++i) {
    ::usleep(1000);
  }
  const std::string watcher_state = proc_stat_field(watcher, 3);
  const std::string program_state = proc_stat_field(program, 3);
  ::kill(program, SIGKILL);
  EXPECT_TRUE(watcher_state.empty() || watcher_state == "Z") << watcher_state;
  // The program goes on, as on Windows: alive in whatever state the scheduler has it.
  EXPECT_TRUE(!program_state.empty() && program_state != "Z" && program_state != "X")
      << program_state;
}

// A program without a console window is off the caller's terminal, so the terminal's Ctrl-C
// and hang-up do not end it; one with a console shares the caller's.
TEST(ChildProcess, ProgramsWithoutAWindowLeaveTheCallersSession) {
  test::TempDir dir;
  for (uint32_t flags : {kCreateNoWindow, 0u}) {
    ShellRun run = run_shell("cat /proc/$$/stat", {}, flags);
    const std::string program = run.output.substr(0, run.output.find(' '));
    const std::string group = stat_field(run.output, 5);
    const std::string session = stat_field(run.output, 6);
    if (flags == kCreateNoWindow) {
      EXPECT_EQ(session, program) << run.output;
      EXPECT_EQ(group, program) << run.output;
    } else {
      EXPECT_EQ(session, std::to_string(::getsid(0))) << run.output;
      EXPECT_EQ(group, std::to_string(::getpgrp())) << run.output;
    }
  }
}

// At the user's process limit the start reports that no process slot is free, not a sharing
// violation. Root is exempt from the limit, so a copy of the test runs as another user.
TEST(ChildProcess, TheProcessLimitMeansNoProcessSlots) {
  test::TempDir dir;
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    if (::geteuid() == 0) {
      // The other user must reach the host root to find the program.
      ::chmod(dir.host().c_str(), 0755);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(11);
    StartupInfo startup;
    ProcessInformation info;
    const bool started =
        create_process(u"Z:\\bin\\sh", u"sh -c \"exit 0\"", false, 0, nullptr, startup, info);
    ::_exit(started ? 12 : last_error() == kErrorNoProcSlots ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Runs `line` with environment `block` and its standard output on a pipe; the output, or
// nullopt when it did not start.
std::optional<ShellRun> run_with_environment(std::u16string_view program, std::u16string_view line,
                                             const std::u16string& block) {
  Handle r, w;
  EXPECT_TRUE(create_pipe(r, w, true));
  StartupInfo startup;
  startup.std_output = w;
  ProcessInformation info;
  const bool started = start_inheriting(program, line, {w}, startup, info,
                                        kCreateNoWindow | kCreateUnicodeEnvironment, block.c_str());
  const uint32_t error = last_error();
  close_handle(w);
  std::optional<ShellRun> run;
  if (started) {
    run.emplace();
    EXPECT_EQ(wait_for_process(info.process, kInfinite), kWaitObject0);
    EXPECT_TRUE(get_exit_code_process(info.process, run->exit_code));
    uint32_t available = 0;
    EXPECT_TRUE(peek_pipe(r, available));
    run->output.resize(available);
    EXPECT_TRUE(read_exact(r, run->output.data(), available));
    close_handle(info.process);
  }
  close_handle(r);
  set_last_error(error);
  return run;
}

TEST(ChildProcess, PassesAGivenEnvironmentBlock) {
  test::TempDir dir;
  std::u16string block = u"Path=C:\\x;y";
  block.push_back(u'\0');
  block += u"OTHER=1";
  block.push_back(u'\0');
  block.push_back(u'\0');
  const std::optional<ShellRun> run = run_with_environment(u"Z:\\usr\\bin\\env", u"env", block);
  ASSERT_TRUE(run.has_value()) << last_error();
  EXPECT_EQ(run->output, "Path=C:\\x;y\nOTHER=1\n");
}

TEST(ChildProcess, AnOversizedEnvironmentIsABadEnvironment) {
  test::TempDir dir;
  std::u16string block = u"BIG=" + std::u16string(256 * 1024, u'x');
  block.push_back(u'\0');
  block.push_back(u'\0');
  EXPECT_FALSE(run_with_environment(u"Z:\\usr\\bin\\env", u"env", block).has_value());
  EXPECT_EQ(last_error(), 10u);
}

// A caller that reaps every child it has (a SIGCHLD handler or a thread that waits for any
// child, or SIGCHLD ignored so that the system reaps) never takes anything a start left behind:
// the watcher is no child of the caller. And the module signals no process by an id it cannot
// prove is still its own: a process that has taken the watcher's id since survives the close of
// the handle. Run in a copy of the test program, whose children are its own.
TEST(ChildProcess, TheCallersWaitsNeverTakeTheWatcher) {
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    HeldProgram held = start_held_program();
    const auto watcher = static_cast<pid_t>(
        std::stoi("0" + proc_stat_field(static_cast<pid_t>(held.info.process_id), 4)));
    if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) ::_exit(20);
    close_handle(held.release);
    uint32_t code = 0;
    if (wait_for_process(held.info.process, kInfinite) != kWaitObject0 ||
        !get_exit_code_process(held.info.process, code) || code != 7) {
      ::_exit(21);
    }
    wait_until_gone(watcher);
    if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) ::_exit(22);
    // Once whoever adopted the watcher has collected it, and where the system lets this process
    // choose the next id (root), a process takes the watcher's id.
    for (int i = 0; i < 5000 && !proc_stat_field(watcher, 3).empty(); ++i) ::usleep(1000);
    pid_t victim = -1;
    for (int attempt = 0; attempt < 20 && victim != watcher; ++attempt) {
      if (victim > 0) ::waitpid(victim, nullptr, 0);
      test::write_host_file("/proc/sys/kernel/ns_last_pid", std::to_string(watcher - 1));
      victim = ::fork();
      if (victim == 0) {
        ::pause();
        ::_exit(0);
      }
      if (victim != watcher) ::kill(victim, SIGKILL);
    }
    close_handle(held.info.process);
    const bool victim_runs = victim != watcher || ::waitpid(victim, nullptr, WNOHANG) == 0;
    ::kill(victim, SIGKILL);
    ::waitpid(victim, nullptr, 0);
    ::_exit(victim_runs ? 0 : 23);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A folder of libraries that the system's loader would take for the watcher's own.
std::string junk_library_folder(const test::TempDir& dir) {
  const std::string libs = dir.host("libs");
  std::filesystem::create_directory(libs);
  for (const char* name : {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1"}) {
    test::write_host_file(libs + "/" + name, "not a library");
  }
  return libs;
}

// The environment given for the program is the program's alone: loader settings in it reach
// the program and leave the watcher's own start alone.
TEST(ChildProcess, TheProgramsEnvironmentDoesNotReachTheWatcher) {
  test::TempDir dir;
  const std::string libs = junk_library_folder(dir);
  std::u16string block = utf8_to_utf16("LD_LIBRARY_PATH=" + libs);
  block.push_back(u'\0');
  block.push_back(u'\0');
  // The shell itself needs none of those libraries.
  const std::optional<ShellRun> run =
      run_with_environment(u"Z:\\bin\\sh", u"sh -c \"echo $LD_LIBRARY_PATH; exit 5\"", block);
  ASSERT_TRUE(run.has_value()) << last_error();
  EXPECT_EQ(run->exit_code, 5u);
  EXPECT_EQ(run->output, libs + "\n");
}

// A watcher that cannot run (here the caller's own loader settings break it) ends without a
// word: the start fails at once, saying that the process ended unexpectedly. Run in a copy of
// the test program, whose environment it changes.
TEST(ChildProcess, AWatcherThatEndsWithoutAWordFailsTheStart) {
  test::TempDir dir;
  const std::string libs = junk_library_folder(dir);
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    ::setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
    StartupInfo startup;
    ProcessInformation info;
    const bool started =
        create_process(u"Z:\\bin\\sh", u"sh -c \"exit 0\"", false, 0, nullptr, startup, info);
    if (started) ::_exit(30);
    const uint32_t error = last_error();
    if (error != 1067) ::_exit(31);
    // What a caller reads is the system's own text, not an unknown error.
    ::_exit(win_error_text(error) == "The process terminated unexpectedly." ? 0 : 32);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The watcher runs as the caller with what the caller gives its program: one that another user
// could change is taken for no watcher at all. Mode bits stand for the other users.
TEST(ChildProcess, AWatcherOthersCouldChangeIsMissing) {
  test::TempDir dir;
  const std::string watcher = dir.host("module/korven-watch");
  std::filesystem::create_directory(dir.host("module"));
  std::filesystem::copy_file(
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "korven-watch", watcher);
  set_module_file_for_testing(dir.win("module/korven-gui-native.dll"));
  // Group write is others' write unless the group holds this user alone.
  const std::optional<gid_t> shared = test::shared_group();
  const struct {
    std::filesystem::perms mode;
    std::optional<gid_t> group;  // nullopt: this user's own
    bool starts;
  } cases[] = {
      {std::filesystem::perms(0755), std::nullopt, true},
      {std::filesystem::perms(0775), std::nullopt, test::own_group_is_private()},
      {std::filesystem::perms(0775), shared, !shared && test::own_group_is_private()},
      {std::filesystem::perms(0757), std::nullopt, false},
  };
  for (const auto& [mode, group, starts] : cases) {
    ASSERT_EQ(::chown(watcher.c_str(), -1, group.value_or(::getegid())), 0);
    std::filesystem::permissions(watcher, mode);
    StartupInfo startup;
    ProcessInformation info;
    const bool started =
        create_process(u"Z:\\bin\\sh", u"sh -c \"exit 0\"", false, 0, nullptr, startup, info);
    EXPECT_EQ(started, starts) << std::oct << static_cast<int>(mode) << " "
                               << program_refusal(watcher).value_or("");
    if (started) {
      EXPECT_EQ(wait_for_process(info.process, kInfinite), kWaitObject0);
      close_handle(info.process);
    } else {
      EXPECT_EQ(last_error(), kErrorFileNotFound);
    }
  }
  set_module_file_for_testing(std::nullopt);
}

// A report the supervisor could not have sent is refused, not read as an exit code or a start.
TEST(SupervisorChannel, ReadsOnlyWholeReportsTheSupervisorSends) {
  struct Case {
    int32_t kind, code, value;
    size_t size;
    bool read;
  };
  const Case cases[] = {
      {detail::kChildStarted, 0, 4242, 12, true},
      {detail::kStartFailed, 0, ENOENT, 12, true},
      {detail::kChildExited, CLD_EXITED, 0, 12, true},
      {detail::kChildExited, CLD_EXITED, 255, 12, true},
      {detail::kChildExited, CLD_KILLED, SIGKILL, 12, true},
      {detail::kChildExited, CLD_DUMPED, 64, 12, true},
      {detail::kChildStarted, 0, 0, 12, false},            // no process id
      {detail::kChildStarted, 1, 4242, 12, false},         // a code no start has
      {detail::kStartFailed, 0, -1, 12, false},            // no errno
      {detail::kChildExited, CLD_EXITED, 256, 12, false},  // past an exit status
      {detail::kChildExited, CLD_EXITED, -1, 12, false},   // below one
      {detail::kChildExited, CLD_KILLED, 0, 12, false},    // no signal
      {detail::kChildExited, CLD_DUMPED, 65, 12, false},
      {detail::kChildExited, CLD_STOPPED, SIGSTOP, 12, false},  // not an end
      {0, 0, 1, 12, false},
      {detail::kChildExited, CLD_EXITED, 0, 11, false},  // cut short
      {detail::kChildExited, CLD_EXITED, 0, 13, false},  // a longer message
  };
  for (const Case& c : cases) {
    unsigned char bytes[13] = {};
    const int32_t fields[3] = {c.kind, c.code, c.value};
    std::memcpy(bytes, fields, sizeof fields);
    const std::optional<detail::SupervisorMessage> m =
        detail::read_supervisor_message(bytes, c.size);
    ASSERT_EQ(m.has_value(), c.read) << c.kind << " " << c.code << " " << c.value << " " << c.size;
    if (m) {
      EXPECT_TRUE(m->kind == c.kind && m->code == c.code && m->value == c.value);
    }
  }
}

TEST(CommandLine, SplitsByWindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"\"C:\\a b\\p.exe\" x", {u"C:\\a b\\p.exe", u"x"}},
      {u"p \"\" \"a b\"", {u"p", u"", u"a b"}},
      {u"p \"a\\\\\"", {u"p", u"a\\"}},
      {u"p \"a\\b\"", {u"p", u"a\\b"}},
      {u"p \"say \\\"hi\\\"\"", {u"p", u"say \"hi\""}},
      {u"p \"a\\\\\\\"b\"", {u"p", u"a\\\"b"}},
      {u"p a\\\\b\tc", {u"p", u"a\\\\b", u"c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_command_line(c.line), c.args) << utf16_to_utf8(c.line);
  }
}

TEST(Clock, FastTestClockShortensSleepsButKeepsTheirLength) {
  set_clock_speed_for_testing(1000);
  uint64_t start = steady_clock_ms();
  sleep_ms(5000);
  uint64_t spent = steady_clock_ms() - start;
  set_clock_speed_for_testing(1);
  EXPECT_GE(spent, 5000u);
  EXPECT_GE(steady_clock_ms(), start + 5000);
}

TEST(EnvironmentBlock, EndsWithTwoNuls) {
  auto block = environment_strings();
  ASSERT_TRUE(block);
  ASSERT_GE(block->size(), 2u);
  EXPECT_EQ(block->substr(block->size() - 2), std::u16string(2, u'\0'));
}

}  // namespace
}  // namespace korven::platform
