#include "platform/pipe_io.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/win_error.h"

namespace korven::platform {
namespace {

// One call moves at most this much, well inside what a single read or write accepts.
constexpr uint64_t kMaxChunk = uint64_t{1} << 30;

// Holds SIGPIPE off this thread while a write runs, so a reader that went away turns into EPIPE
// instead of ending the process. A SIGPIPE raised by the write is discarded afterwards, unless
// one was already pending before (that one belongs to someone else and stays).
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &saved_);
  }
  ~SigpipeHold() {
    if (broken_ && !was_pending_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

  void note_broken_pipe() { broken_ = true; }

 private:
  sigset_t pipe_only_;
  sigset_t saved_;
  bool was_pending_ = false;
  bool broken_ = false;
};

}  // namespace

bool write_all(Handle handle, const void* data, uint64_t count) {
  if (count == 0) return true;
  SigpipeHold hold;
  const auto* p = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const auto chunk = static_cast<size_t>(std::min(count, kMaxChunk));
    ssize_t n = ::write(handle, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) hold.note_broken_pipe();
      set_last_error_from_errno(errno);
      return false;
    }
    if (n == 0) {
      set_last_error(kErrorWriteFault);
      return false;
    }
    p += n;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

bool read_exact(Handle handle, void* buffer, uint64_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const auto chunk = static_cast<size_t>(std::min(count, kMaxChunk));
    ssize_t n = ::read(handle, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno(errno);
      return false;
    }
    if (n == 0) {
      set_last_error(kErrorHandleEof);
      return false;
    }
    p += n;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace korven::platform
