// Secret memory on the Linux host: a started program's supervisor is a copy of the caller, and
// must not carry the caller's secrets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

// The supervisor lives as long as the program's handle; its memory is looked at through /proc,
// next to ordinary memory that it does carry.
TEST(SecretMemory, TheSupervisorOfAStartedProgramCarriesNoSecret) {
  test::TempDir dir;
  const std::string secret = "a password of the caller";
  constexpr size_t kSize = 4096;
  auto* block = static_cast<char*>(allocate_secret_memory(kSize));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, secret.data(), secret.size());
  const std::string plain = "ordinary bytes on the heap, copied";

  StartupInfo startup;
  ProcessInformation info;
  ASSERT_TRUE(
      create_process(u"Z:\\bin\\sh", u"sh -c \"sleep 60\"", false, 0, nullptr, startup, info));
  const pid_t supervisor = parent_of(static_cast<pid_t>(info.process_id));
  ASSERT_NE(supervisor, ::getpid());
  EXPECT_EQ(read_process_memory(supervisor, plain.data(), plain.size()), plain);
  EXPECT_EQ(read_process_memory(supervisor, block, secret.size()),
            std::string(secret.size(), '\0'));

  ASSERT_TRUE(terminate_process(info.process, 1));
  EXPECT_EQ(wait_for_process(info.process, 5000), kWaitObject0);
  close_handle(info.process);
  free_secret_memory(block, kSize);
}

}  // namespace
}  // namespace korven::platform
