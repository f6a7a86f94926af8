#ifndef KORVEN_TESTS_SUPPORT_HOST_PIPE_H_
#define KORVEN_TESTS_SUPPORT_HOST_PIPE_H_

#include <string>
#include <string_view>

namespace korven::test {

// An anonymous pipe of the host, for feeding and draining handles under test.
class HostPipe {
 public:
  HostPipe();
  ~HostPipe();
  HostPipe(const HostPipe&) = delete;
  HostPipe& operator=(const HostPipe&) = delete;

  int read_end() const { return read_; }
  int write_end() const { return write_; }
  void close_read();
  void close_write();

  // Writes all of `bytes` into the pipe (it must have room for them).
  void put(std::string_view bytes);
  // Everything waiting in the pipe, reading to the end: requires the write end closed.
  std::string drain();

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_HOST_PIPE_H_
