#include "platform/linux/host_file.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/mount_table.h"
#include "platform/win_error.h"
#include "tests/support/disk_image_builder.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_dir.h"

namespace korven::test {
namespace {

namespace fs = std::filesystem;
using platform::kErrorFileNotFound;
using platform::kErrorFileTooLarge;
using platform::kErrorInvalidFunction;
using platform::kErrorSuccess;

// What may lie where a small regular file is expected: a FIFO would hang a blocking open or
// read, a link to an endless device would feed the reader until memory runs out.
class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_host_file(dir.host("small"), "abc\n");
    ASSERT_EQ(::mkfifo(dir.host("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.host("zero"));
    fs::create_directories(dir.host("folder"));
  }
  TempDir dir;
};

TEST_F(HostFileTest, ReadsOnlyRegularFilesWithinTheirCap) {
  make_sparse_file(dir.host("big"), 4097);
  struct Case {
    const char* name;
    size_t limit;
    std::optional<std::string> bytes;
    uint32_t error;
  };
  const Case cases[] = {
      {"small", 4, "abc\n", kErrorSuccess},
      {"small", 3, std::nullopt, kErrorFileTooLarge},
      {"big", 4096, std::nullopt, kErrorFileTooLarge},
      {"absent", 4096, std::nullopt, kErrorFileNotFound},
      {"fifo", 4096, std::nullopt, kErrorInvalidFunction},
      {"zero", 4096, std::nullopt, kErrorInvalidFunction},
      {"folder", 4096, std::nullopt, kErrorInvalidFunction},
  };
  for (const Case& c : cases) {
    uint32_t error = 12345;
    EXPECT_EQ(platform::read_host_file(dir.host(c.name), c.limit, error), c.bytes) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  uint32_t error = 0;
  EXPECT_EQ(platform::read_host_file(dir.host("big"), 4097, error)->size(), 4097u);
}

TEST_F(HostFileTest, DeviceNodesAreBlockDevicesOrImagesOpenedBlockingAndClosedOnExec) {
  make_sparse_file(dir.host("image"), 1 << 20);
  const int fd = platform::open_device_node(dir.host("image"), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);

  for (const char* name : {"fifo", "zero", "folder"}) {
    platform::set_last_error(0);
    EXPECT_EQ(platform::open_device_node(dir.host(name), O_RDONLY), -1) << name;
    EXPECT_EQ(platform::last_error(), kErrorInvalidFunction) << name;
  }
  EXPECT_EQ(platform::open_device_node(dir.host("absent"), O_RDONLY), -1);
  EXPECT_EQ(platform::last_error(), kErrorFileNotFound);
}

// Whether anything opened the file at `path` since `watch` began watching it.
bool opened_since(int watch) {
  char events[4096];
  return ::read(watch, events, sizeof events) > 0;
}

// A file of the wrong kind is refused before it is opened: a character device's driver (a
// watchdog starts its timer on open) or a FIFO's open never runs, also through a link, while a
// regular file, also through a link, is opened as before.
TEST_F(HostFileTest, WhatIsRefusedIsNeverOpened) {
  struct Case {
    const char* name;
    const char* target;  // what the watched file is
    bool opened;
  };
  std::vector<Case> cases = {
      {"small", "small", true},
      {"small-link", "small", true},
      {"fifo", "fifo", false},
      {"fifo-link", "fifo", false},
  };
  fs::create_symlink(dir.host("small"), dir.host("small-link"));
  fs::create_symlink(dir.host("fifo"), dir.host("fifo-link"));
  // A node of the null device of our own, watched without anyone else opening it. Needs root.
  if (::mknod(dir.host("char").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
    cases.push_back({"char", "char", false});
  }
  for (const Case& c : cases) {
    for (bool device : {false, true}) {
      const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, dir.host(c.target).c_str(), IN_OPEN), 0);
      if (device) {
        const int fd = platform::open_device_node(dir.host(c.name), O_RDONLY);
        EXPECT_EQ(fd >= 0, c.opened) << c.name;
        if (fd >= 0) ::close(fd);
      } else {
        uint32_t error = 0;
        EXPECT_EQ(platform::read_host_file(dir.host(c.name), 64, error).has_value(), c.opened)
            << c.name;
        EXPECT_EQ(error, c.opened ? kErrorSuccess : kErrorInvalidFunction) << c.name;
      }
      EXPECT_EQ(opened_since(watch), c.opened) << c.name << (device ? " as a device" : "");
      ::close(watch);
    }
  }
}

TEST(HostFileNames, ANameStaysInsideItsFolderOnlyWithoutEmptyOrDotParts) {
  for (const char* name : {"sda", "sda1", "cciss!c0d0", "...", "a.b!c..d", ".x"}) {
    EXPECT_TRUE(platform::stays_inside(name, '!')) << name;
  }
  for (const char* name : {"", ".", "..", "..!x", "x!..", "a!..!b", "!x", "x!", "a!!b", ".!x"}) {
    EXPECT_FALSE(platform::stays_inside(name, '!')) << name;
  }
}

TEST(HostMountTable, AMountTableThatIsNoSmallRegularFileIsAnError) {
  TempDir dir;
  FakeMachine machine(dir);
  const std::string mountinfo = machine.root() + "/proc/self/mountinfo";
  ASSERT_TRUE(platform::read_mount_table().has_value());

  fs::remove(mountinfo);
  ASSERT_EQ(::mkfifo(mountinfo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::read_mount_table().has_value());
  EXPECT_EQ(platform::last_error(), kErrorInvalidFunction);

  fs::remove(mountinfo);
  fs::create_symlink("/dev/zero", mountinfo);
  EXPECT_FALSE(platform::read_mount_table().has_value());
  EXPECT_EQ(platform::last_error(), kErrorInvalidFunction);

  fs::remove(mountinfo);
  make_sparse_file(mountinfo, platform::kMountTableLimit + 1);
  EXPECT_FALSE(platform::read_mount_table().has_value());
  EXPECT_EQ(platform::last_error(), kErrorFileTooLarge);
}

}  // namespace
}  // namespace korven::test
