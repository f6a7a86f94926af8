#ifndef KORVEN_PLATFORM_LINUX_SOCKET_MESSAGE_H_
#define KORVEN_PLATFORM_LINUX_SOCKET_MESSAGE_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstring>

// Shared by the platform's socket files only; nothing outside platform/ includes this.
namespace korven::platform::detail {

// A socket message of one part with room for one control item of `Size` bytes (descriptors,
// credentials): `header` is what sendmsg and recvmsg take. It points into itself, so it stays
// where it was made.
template <size_t Size>
struct SocketMessage {
  alignas(cmsghdr) char control[CMSG_SPACE(Size)] = {};
  iovec part;
  msghdr header{};

  SocketMessage(void* data, size_t length) : part{data, length} {
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  SocketMessage(const SocketMessage&) = delete;
  SocketMessage& operator=(const SocketMessage&) = delete;

  // Fills in the control item to send.
  void put(int level, int type, const void* item) {
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(Size);
    std::memcpy(CMSG_DATA(c), item, Size);
  }

  // Copies a received control item of `level` and `type` and exactly `Size` bytes into `item`;
  // false when the message carried none.
  bool take(int level, int type, void* item) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == level && c->cmsg_type == type && c->cmsg_len == CMSG_LEN(Size)) {
        std::memcpy(item, CMSG_DATA(c), Size);
        return true;
      }
    }
    return false;
  }
};

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_LINUX_SOCKET_MESSAGE_H_
