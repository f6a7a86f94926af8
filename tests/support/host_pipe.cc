/*
 * Wraps a host pipe whose two ends are each closed once, by the close calls or the destructor,
 * whichever comes first. put writes every byte, and drain reads up to end of file.
 */
#include "tests/support/host_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korven::test {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

// Setting -1 makes a second close do nothing, such as the destructor running after close_write.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

HostPipe::HostPipe() {
  int fds[2];
  // O_CLOEXEC keeps both ends out of any program started by exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  read_ = fds[0];
  write_ = fds[1];
}

HostPipe::~HostPipe() {
  close_read();
  close_write();
}

void HostPipe::close_read() {
  close_fd(read_);
}

void HostPipe::close_write() {
  close_fd(write_);
}

void HostPipe::put(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(write_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write to pipe");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Blocks until every write end is closed. A read error other than EINTR also ends it, returning
// what was read so far.
std::string HostPipe::drain() {
  std::string out;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(read_, chunk, sizeof(chunk));
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

}  // namespace korven::test
