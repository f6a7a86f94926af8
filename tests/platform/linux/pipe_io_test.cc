#include "platform/pipe_io.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win_error.h"
#include "tests/support/host_pipe.h"

namespace korven::platform {
namespace {

TEST(PipeIoTest, MovesMoreThanThePipeHoldsAtOnce) {
  // Several times a pipe's buffer, so both loops must carry on after partial transfers.
  std::vector<unsigned char> sent(3 << 20);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 31 + i / 4096);
  test::HostPipe pipe;
  std::vector<unsigned char> received(sent.size());
  bool read_ok = false;
  std::thread reader(
      [&] { read_ok = read_exact(pipe.read_end(), received.data(), received.size()); });
  EXPECT_TRUE(write_all(pipe.write_end(), sent.data(), sent.size()));
  reader.join();
  EXPECT_TRUE(read_ok);
  EXPECT_EQ(received, sent);
}

TEST(PipeIoTest, ReadStopsAtTheEndWithWhatCameSoFar) {
  test::HostPipe pipe;
  pipe.put("abc");
  pipe.close_write();
  char buffer[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
  EXPECT_FALSE(read_exact(pipe.read_end(), buffer, sizeof(buffer)));
  EXPECT_EQ(last_error(), kErrorHandleEof);
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), "abc-----");
}

TEST(PipeIoTest, WriteToAPipeWithoutReaderFailsAndLeavesNoSignalBehind) {
  test::HostPipe pipe;
  pipe.close_read();
  const char data[] = "frame";
  EXPECT_FALSE(write_all(pipe.write_end(), data, sizeof(data)));
  EXPECT_EQ(last_error(), kErrorBrokenPipe);
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  // The thread's signal mask is as it was.
  sigset_t mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(PipeIoTest, HandlesThatAreNotOpenFailAndEmptyTransfersSucceed) {
  char byte = 0;
  EXPECT_FALSE(write_all(kInvalidHandle, &byte, 1));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  EXPECT_FALSE(read_exact(kInvalidHandle, &byte, 1));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  EXPECT_TRUE(write_all(kInvalidHandle, &byte, 0));
  EXPECT_TRUE(read_exact(kInvalidHandle, &byte, 0));
}

}  // namespace
}  // namespace korven::platform
