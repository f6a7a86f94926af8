#ifndef KORVEN_PLATFORM_LINUX_UNIQUE_FD_H_
#define KORVEN_PLATFORM_LINUX_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

// The one owner of a host descriptor inside platform/linux/: whatever path a function leaves
// by, a descriptor it holds is closed once, and one it hands on is released first.
namespace korven::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor held, or -1.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Hands the descriptor on without closing it; holds nothing afterwards.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_UNIQUE_FD_H_
