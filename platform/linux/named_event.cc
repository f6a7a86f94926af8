// An event is an abstract-namespace datagram socket bound to a name made of the user, the host
// root and the event name: binding is exclusive, the name goes when the creator's socket closes
// (the creator ending closes it too), and setting the event is a one-byte message to it.
// Abstract names carry no owner and anyone may send to them, so the user is part of the name
// (another user's event of the same name is another event) and the creator obeys a message only
// when the system vouches that its sender is the creator's own user.

#include "platform/named_event.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/fnv.h"
#include "common/utf.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/host_root.h"
#include "platform/linux/handle_internal.h"
#include "platform/linux/socket_message.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The socket address of `name`, or nullopt with the last error set.
std::optional<std::pair<sockaddr_un, socklen_t>> event_address(std::u16string_view name) {
  if (name.empty()) {
    set_last_error(kErrorInvalidName);
    return std::nullopt;
  }
  std::string text;
  try {
    text = utf16_to_utf8(name);
  } catch (const std::exception&) {
    set_last_error(kErrorInvalidName);
    return std::nullopt;
  }
  std::string root = host_root();
  uint64_t h = fnv1a_64(root.data(), root.size());
  std::string key = "korven-event/" + std::to_string(::geteuid()) + "/";
  for (int shift = 60; shift >= 0; shift -= 4) key.push_back(kHexDigits[(h >> shift) & 0xF]);
  key += "/" + text;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (key.size() + 1 > sizeof(addr.sun_path)) {
    set_last_error(kErrorFilenameExcedRange);
    return std::nullopt;
  }
  // A leading NUL places the name in the abstract namespace.
  std::memcpy(addr.sun_path + 1, key.data(), key.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
  return std::make_pair(addr, length);
}

int new_socket() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) set_last_error_from_errno(errno);
  return fd;
}

// Takes one waiting message: true when it came from this process's own user, false when from
// anyone else (ignored), nullopt when none waits.
std::optional<bool> take_message(int fd) {
  char buffer[64];
  detail::SocketMessage<sizeof(ucred)> message(buffer, sizeof buffer);
  if (::recvmsg(fd, &message.header, MSG_DONTWAIT) <= 0) return std::nullopt;
  ucred sender;
  return message.take(SOL_SOCKET, SCM_CREDENTIALS, &sender) && sender.uid == ::geteuid();
}

}  // namespace

Handle create_event(std::u16string_view name) {
  auto address = event_address(name);
  if (!address) return kInvalidHandle;
  int fd = new_socket();
  if (fd < 0) return kInvalidHandle;
  // Every message then arrives with its sender's credentials, as the system checked them.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address->first), address->second) != 0) {
    int err = errno;
    ::close(fd);
    set_last_error(err == EADDRINUSE ? kErrorAlreadyExists : win_error_from_errno(err));
    return kInvalidHandle;
  }
  return detail::adopt_descriptor(fd, false);
}

Handle open_event(std::u16string_view name) {
  auto address = event_address(name);
  if (!address) return kInvalidHandle;
  int fd = new_socket();
  if (fd < 0) return kInvalidHandle;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->first), address->second) != 0) {
    int err = errno;
    ::close(fd);
    set_last_error(err == ECONNREFUSED || err == ENOENT ? kErrorFileNotFound
                                                        : win_error_from_errno(err));
    return kInvalidHandle;
  }
  return detail::adopt_descriptor(fd, false);
}

bool set_event(Handle event) {
  char set = 1;
  detail::SocketMessage<sizeof(ucred)> message(&set, 1);
  // The effective user, which names the event, rather than the real one the system would state.
  const ucred sender{::getpid(), ::geteuid(), ::getegid()};
  message.put(SOL_SOCKET, SCM_CREDENTIALS, &sender);
  while (true) {
    if (::sendmsg(event, &message.header, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) return true;
    if (errno == EINTR) continue;
    // A full queue means the event is set already; a creator that has gone took the event with
    // it, and setting it changes nothing.
    if (errno == EAGAIN || errno == ECONNREFUSED) return true;
    set_last_error_from_errno(errno);
    return false;
  }
}

uint32_t wait_for_event(Handle event, uint32_t timeout_ms) {
  const bool unlimited = timeout_ms == kInfinite;
  const uint64_t deadline = unlimited ? 0 : steady_clock_ms() + timeout_ms;
  while (true) {
    // Short slices of the steady clock, so a fast test clock shortens the wait too.
    uint64_t now = steady_clock_ms();
    uint64_t slice_ms =
        unlimited ? 50 : std::min<uint64_t>(50, deadline > now ? deadline - now : 0);
    uint64_t real_ns = slice_ms * 1000000u / clock_speed();
    timespec ts{static_cast<time_t>(real_ns / 1000000000u),
                static_cast<long>(real_ns % 1000000000u)};
    pollfd p{static_cast<int>(event), POLLIN, 0};
    int rc = ::ppoll(&p, 1, &ts, nullptr);
    if (rc < 0 && errno != EINTR) {
      set_last_error_from_errno(errno);
      return kWaitFailed;
    }
    if (rc > 0) {
      if ((p.revents & POLLNVAL) != 0) {
        set_last_error(kErrorInvalidHandle);
        return kWaitFailed;
      }
      bool set = false;
      while (std::optional<bool> own = take_message(static_cast<int>(event))) set = set || *own;
      if (set) return kWaitObject0;
    }
    if (!unlimited && steady_clock_ms() >= deadline) return kWaitTimeout;
  }
}

}  // namespace korven::platform
