#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <vector>

#include "common/utf.h"
#include "engine/error.h"
#include "engine/member/disk_image.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

constexpr uint64_t kMiB = 1048576;

using test::expect_error;

class DiskImageTest : public testing::Test {
 protected:
  test::TempDir dir_;
  std::u16string path_ = dir_.win("a.img");
  std::string host_ = dir_.host("a.img");

  std::string message_path() const { return utf16_to_utf8(path_); }
};

TEST_F(DiskImageTest, CreateSizeWriteReadBack) {
  DiskImage image(path_, true, false);
  image.set_size(512 * kMiB);
  EXPECT_EQ(image.size(), 512 * kMiB);  // at once, before any write
  const char data[] = "member header";
  image.write(4096, data, sizeof data);
  image.flush_durable();
  char back[sizeof data] = {};
  image.read(4096, back, sizeof back);
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);

  std::vector<uint8_t> hole(8192, 0xFF);
  image.read(256 * kMiB, hole.data(), hole.size());
  EXPECT_EQ(hole, std::vector<uint8_t>(8192, 0));
  image.read(0, nullptr, 0);  // length 0 succeeds
  image.write(512 * kMiB, nullptr, 0);

  // A 512 MiB image costs only a few blocks on disk.
  EXPECT_LT(test::host_allocated_bytes(host_), 1 * kMiB);
  EXPECT_EQ(test::host_file_size(host_), 512 * kMiB);
}

TEST_F(DiskImageTest, NeverCreatesOverAnExistingFile) {
  test::write_host_file(host_, "keep me");
  expect_error([&] { DiskImage(path_, true, false); },
               "cannot create new member image: " + message_path(), ErrorCode::io);
  EXPECT_EQ(test::read_host_file(host_), "keep me");
}

TEST_F(DiskImageTest, SecondOpenFailsInThisProcess) {
  DiskImage(path_, true, false).set_size(kMiB);
  for (bool first_read_only : {false, true}) {
    DiskImage first(path_, false, first_read_only);
    expect_error([&] { DiskImage(path_, false, false); },
                 "cannot open member image: " + message_path(), ErrorCode::io);
    expect_error([&] { DiskImage(path_, false, true); },
                 "cannot open member image exclusively for scrub: " + message_path(),
                 ErrorCode::io);
  }
  DiskImage again(path_, false, false);  // closing released the image
}

#ifndef _WIN32
// Needs a forked copy of this process.
TEST_F(DiskImageTest, SecondOpenFailsInAChildProcess) {
  DiskImage first(path_, true, false);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      DiskImage second(path_, false, true);
      code = 1;
    } catch (const Error& e) {
      code = (e.code == ErrorCode::io) ? 0 : 2;
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST_F(DiskImageTest, ReadPastEndFails) {
  DiskImage image(path_, true, false);
  image.set_size(8192);
  char buffer[16];
  expect_error([&] { image.read(8192 - 8, buffer, sizeof buffer); }, "member image read failed",
               ErrorCode::io);
  expect_error([&] { image.read(1ull << 40, buffer, 1); }, "member image read failed",
               ErrorCode::io);
  image.read(8192 - 16, buffer, sizeof buffer);  // still usable after a failure
}

TEST_F(DiskImageTest, OffsetsBeyondTheFilePositionRangeFailAsSeek) {
  DiskImage image(path_, true, false);
  char byte = 0;
  for (uint64_t offset : {1ull << 63, ~0ull}) {
    expect_error([&] { image.read(offset, &byte, 1); }, "member image seek failed", ErrorCode::io);
    expect_error([&] { image.write(offset, &byte, 1); }, "member image seek failed", ErrorCode::io);
  }
  // A range that would wrap past 2^63 is refused, not wrapped to a small offset.
  expect_error([&] { image.write((1ull << 63) - 1, "ab", 2); }, "member image write failed",
               ErrorCode::io);
  EXPECT_EQ(image.size(), 0u);
}

TEST_F(DiskImageTest, ReadOnlyImageRefusesChanges) {
  {
    DiskImage image(path_, true, false);
    image.set_size(4096);
    image.write(0, "original", 8);
  }
  {
    DiskImage image(path_, false, true);
    expect_error([&] { image.write(0, "changed!", 8); }, "member image is read-only",
                 ErrorCode::read_only);
    expect_error([&] { image.set_size(8192); }, "member image is read-only", ErrorCode::read_only);
    image.flush_durable();
    EXPECT_EQ(image.size(), 4096u);
  }
  // Read once the image is closed: Windows lets no one else read an image held for scrub.
  EXPECT_EQ(test::read_host_file(host_).substr(0, 8), "original");
}

TEST_F(DiskImageTest, MissingImageFailsToOpen) {
  expect_error([&] { DiskImage(path_, false, false); },
               "cannot open member image: " + message_path(), ErrorCode::io);
  EXPECT_FALSE(test::host_exists(host_));
}

TEST_F(DiskImageTest, OnlyRegularFilesOpenAndAFifoNeverBlocks) {
  // A read-only open of a FIFO without a writer would wait forever; it must fail at once.
#ifdef _WIN32
  const std::wstring name = L"\\\\.\\pipe\\korven-image-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // "\\.\" is no file path to the module; behind "\\?\" the pipe is reached as written.
  const std::wstring verbatim = L"\\\\?\\" + name.substr(4);
  path_.assign(verbatim.begin(), verbatim.end());
#else
  ASSERT_EQ(mkfifo(host_.c_str(), 0600), 0);
#endif
  expect_error([&] { DiskImage(path_, false, false); },
               "cannot open member image: " + message_path(), ErrorCode::io);
  if (HasFailure()) return;  // the read-only open below would then hang
  expect_error([&] { DiskImage(path_, false, true); },
               "cannot open member image exclusively for scrub: " + message_path(), ErrorCode::io);
#ifdef _WIN32
  CloseHandle(pipe);
#endif
}

#ifndef _WIN32
// Needs a path that can be replaced while an image is open on it, which Windows refuses for an
// image held without sharing.
TEST_F(DiskImageTest, SizeDescribesTheOpenImageNotItsPath) {
  DiskImage image(path_, true, false);
  image.set_size(8192);
  // Replace the path under the open image; the answer must still describe the image in use.
  ASSERT_EQ(rename(host_.c_str(), dir_.host("moved.img").c_str()), 0);
  test::write_host_file(host_, "x");
  EXPECT_EQ(image.size(), 8192u);
}

#endif

}  // namespace
}  // namespace korven
