// Secret memory on the Linux host: a forked copy of the caller must not carry the caller's
// secrets, and the watcher of a started program, which is no copy, carries nothing of the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/child_process.h"
#include "platform/virtual_memory.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

// `size` bytes at `address` in the memory of process `pid`; empty when they cannot be read.
std::string read_process_memory(pid_t pid, const void* address, size_t size) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes(size, '\0');
  const ssize_t n =
      ::pread(fd, bytes.data(), size, static_cast<off_t>(reinterpret_cast<uintptr_t>(address)));
  ::close(fd);
  return n == static_cast<ssize_t>(size) ? bytes : std::string();
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the name in parentheses (which may hold anything): the state, then the parent.
  std::istringstream rest(text.substr(text.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

TEST(SecretMemory, AForkedCopySeesZerosWhereTheSecretWas) {
  const std::string secret = "a password of the caller";
  constexpr size_t kSize = 4096;
  auto* block = static_cast<char*>(allocate_secret_memory(kSize));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, secret.data(), secret.size());
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    bool zeros = true;
    for (size_t i = 0; i < kSize; ++i) zeros = zeros && block[i] == 0;
    ::_exit(zeros ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::string(block, secret.size()), secret);
  free_secret_memory(block, kSize);
}

// Every readable mapping of process `pid` of at most 64 MiB (larger ones are reservations, such
// as a sanitizer's shadow, which hold nothing written), concatenated.
std::string readable_memory(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string out, line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, permissions) !=
            3 ||
        permissions[0] != 'r' || end - start > (64u << 20)) {
      continue;
    }
    out += read_process_memory(pid, reinterpret_cast<const void*>(start), end - start);
  }
  return out;
}

// The watcher of a started program lives as long as the program's handle: it is a program of
// its own, and holds nothing of the caller's memory, neither secret memory nor ordinary memory.
TEST(SecretMemory, TheWatcherOfAStartedProgramHoldsNothingOfTheCaller) {
  test::TempDir dir;
  const std::string secret = "a password of the caller " + std::to_string(::getpid());
  constexpr size_t kSize = 4096;
  auto* block = static_cast<char*>(allocate_secret_memory(kSize));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, secret.data(), secret.size());
  const std::string plain = "ordinary bytes on the heap " + std::to_string(::getpid());

  StartupInfo startup;
  ProcessInformation info;
  ASSERT_TRUE(
      create_process(u"Z:\\bin\\sh", u"sh -c \"sleep 60\"", false, 0, nullptr, startup, info));
  const pid_t watcher = parent_of(static_cast<pid_t>(info.process_id));
  ASSERT_NE(watcher, ::getpid());
  const std::filesystem::path program =
      std::filesystem::read_symlink("/proc/" + std::to_string(watcher) + "/exe");
  EXPECT_EQ(program.filename(), "korven-watch");
  EXPECT_NE(program, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_NE(read_process_memory(watcher, plain.data(), plain.size()), plain);
  const std::string memory = readable_memory(watcher);
  EXPECT_FALSE(memory.empty());
  EXPECT_EQ(memory.find(plain), std::string::npos);
  EXPECT_EQ(memory.find(secret), std::string::npos);

  ASSERT_TRUE(terminate_process(info.process, 1));
  EXPECT_EQ(wait_for_process(info.process, 5000), kWaitObject0);
  close_handle(info.process);
  free_secret_memory(block, kSize);
}

}  // namespace
}  // namespace korven::platform
