#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/trusted_path.h"
#include "platform/module_file.h"
#include "platform/named_event.h"
#include "platform/read_only_file.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

using korven::test::TempDir;
using korven::test::write_host_file;
using korven::test::z_path;

constexpr int kNoNamespace = 77;

// Writes one line into a file of /proc/self, as a new user namespace's maps are set.
bool write_self(const char* name, const std::string& text) {
  const int fd = ::open((std::string("/proc/self/") + name).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Hides /proc from this process (an empty folder over it, in a mount namespace of its own, as a
// chroot or small container has none), or returns false where namespaces are not allowed.
bool hide_proc() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The user stays the owner of its own files inside.
    if (!write_self("setgroups", "deny") ||
        !write_self("uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_self("gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

// A file named by the caller opens and reads without /proc: the file found is opened by its
// name, and kept as the one judged.
TEST(NoProcTest, AFileOpensWithoutProc) {
  TempDir tmp;
  const std::string file = tmp.host("data.bin");
  write_host_file(file, "korven");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!hide_proc()) ::_exit(kNoNamespace);
    if (::access("/proc/self/fd", F_OK) == 0) ::_exit(3);
    ReadOnlyFile opened = ReadOnlyFile::open(z_path(file));
    char bytes[6] = {};
    const bool read = opened.valid() && opened.read_some(0, bytes, sizeof bytes) == sizeof bytes;
    ::_exit(read && std::string(bytes, sizeof bytes) == "korven" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace for this user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs `check` in a child without /proc; its exit status is the check's answer (0 when it holds).
template <typename Check>
void expect_without_proc(Check check) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!hide_proc()) ::_exit(kNoNamespace);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace for this user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What needs /proc fails without it, naming what is missing: the file of the program (here the
// test, a library's is read from /proc/self/maps), and so the programs beside it, and the named
// events, which would otherwise all look absent.
TEST(NoProcTest, WhatNeedsProcFailsNamingIt) {
  TempDir tmp;
  static const char kAnchor = 0;
  expect_without_proc([] {
    const std::optional<ModuleHandle> module = module_from_address(&kAnchor);
    char16_t name[4096];
    return module && module_file_name(*module, name, 4096) == 0 &&
           last_error_detail().starts_with("/proc/self/exe cannot be read");
  });
  expect_without_proc([] {
    return open_event(u"Local\\korven-no-proc") == kInvalidHandle &&
           last_error() == kErrorPathNotFound &&
           last_error_detail().starts_with("/proc/self/fd cannot be reached");
  });
}

// A program named by its path is judged without /proc as with it: a file of this user's, in a
// folder only this user may write, that carries no access list, is trusted; its list is read
// some other way, or its absence told, rather than refusing every file.
TEST(NoProcTest, AProgramNamedByItsPathIsJudgedWithoutProc) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.host().c_str(), 0755), 0);
  const std::string program = tmp.host("tool");
  write_host_file(program, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(program_refusal(program), std::nullopt);
  expect_without_proc([&] {
    const std::optional<std::string> why = program_refusal(program);
    if (why) std::fprintf(stderr, "%s\n", why->c_str());
    return !why;
  });
}

}  // namespace
}  // namespace korven::platform
