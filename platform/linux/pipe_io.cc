#include "platform/pipe_io.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/linux/fd_io.h"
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
  size_t moved = 0;
  const bool ok = transfer_fully(
      static_cast<const unsigned char*>(data), count, moved,
      [&](const unsigned char* p, size_t left) {
        return ::write(handle, p, static_cast<size_t>(std::min<uint64_t>(left, kMaxChunk)));
      });
  if (!ok && errno == EPIPE) hold.note_broken_pipe();
  return finish_whole_transfer(ok, moved, count, kErrorWriteFault);
}

bool read_exact(Handle handle, void* buffer, uint64_t count) {
  size_t moved = 0;
  const bool ok = transfer_fully(
      static_cast<unsigned char*>(buffer), count, moved, [&](unsigned char* p, size_t left) {
        return ::read(handle, p, static_cast<size_t>(std::min<uint64_t>(left, kMaxChunk)));
      });
  return finish_whole_transfer(ok, moved, count, kErrorHandleEof);
}

}  // namespace korven::platform
