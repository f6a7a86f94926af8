// An event is a datagram socket bound to a file in the user's private event folder
// (event_folder.h), named after the host root and the event name: binding is exclusive, setting
// the event is a one-byte message to it, and no other user can enter the folder to take a name
// first, reach an event or fill its queue. The file outlives a creator that ends without closing
// the event, so a file whose socket refuses connections counts as absent and is replaced.
// Creating and removing a file hold the folder's lock, so two creators never both take a name.
// The creator still obeys a message only when the system vouches that its sender is the
// creator's own user.

#include "platform/named_event.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/crc64.h"
#include "common/fnv.h"
#include "common/utf.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/host_root.h"
#include "platform/linux/event_folder.h"
#include "platform/linux/handle_internal.h"
#include "platform/linux/socket_message.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// How long set_event waits for room in a full queue before it fails.
constexpr uint64_t kSetWaitMs = 2000;

void append_hex(std::string& out, uint64_t value) {
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

// 128 bits of `text` as 32 hex digits: enough that two names never share a file by chance.
std::string hashed(std::string_view text) {
  std::string out;
  append_hex(out, fnv1a_64(text.data(), text.size()));
  append_hex(out, crc64(text.data(), text.size()));
  return out;
}

// The socket address of file `file` (made by event_file, so it fits) in the folder open as
// `folder`: the path goes through the descriptor, so it is short whatever the folder's own path,
// and it reaches the folder that was checked even if its path changes meanwhile.
sockaddr_un address_in(int folder, const std::string& file) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + file;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  return addr;
}

// Whether a socket address can name file `file` through any folder descriptor.
bool fits_address(std::string_view file) {
  constexpr size_t kLongestPrefix = sizeof("/proc/self/fd/2147483647/") - 1;
  return kLongestPrefix + file.size() + 1 <= sizeof(sockaddr_un::sun_path);
}

// The file name of event `name` under the host root in use: the real host root hashed, then the
// name with every byte but letters, digits, '.', '_' and '-' escaped as %XX, or, when that does
// not fit a socket address, '#' and the name hashed. Nullopt with the last error set for an
// empty name or one that is not valid UTF-16.
std::optional<std::string> event_file(std::u16string_view name) {
  if (name.empty() || !utf8_length(name)) {
    set_last_error(kErrorInvalidName);
    return std::nullopt;
  }
  const std::string text = utf16_to_utf8(name);
  const std::string root = host_root();
  std::string file = hashed(root) + "-";
  const size_t prefix = file.size();
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (plain) {
      file.push_back(static_cast<char>(c));
    } else {
      file += {'%', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
    }
  }
  if (!fits_address(file)) {
    file.resize(prefix);
    file += "#" + hashed(text);
  }
  return file;
}

// Whether `err`, from binding or connecting to an address of address_in, says that /proc/self/fd
// is not there (a chroot or small container without /proc): then no event can be reached, and
// saying "no event" would be a guess.
bool no_fd_folder(int err) {
  return err == ENOENT && ::access("/proc/self/fd", F_OK) != 0;
}

// The last error of an event that cannot be reached without /proc.
void fail_without_fd_folder() {
  set_last_error_detail(kErrorPathNotFound,
                        "/proc/self/fd cannot be reached: named events are reached through it");
}

int new_socket() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) set_last_error_from_errno(errno);
  return fd;
}

int connect_to(int fd, const sockaddr_un& address) {
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Whether a creator still holds the socket at `address`: one that has ended refuses connections.
bool held(const sockaddr_un& address) {
  const UniqueFd probe(new_socket());
  if (!probe.valid()) return true;
  const int err = connect_to(probe.get(), address);
  return err != ECONNREFUSED && err != ENOENT;
}

// Takes away the files of creators that have gone, so the folder holds no more files than
// there are events, however many host roots came and went. Requires: the folder's lock.
void remove_stale_files(int folder) {
  UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return;
  DIR* dir = ::fdopendir(copy.get());
  if (dir == nullptr) return;
  copy.release();  // the stream owns it now, and closedir closes it
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    struct stat st;
    if (!fits_address(file) || ::fstatat(folder, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(st.st_mode)) {
      continue;
    }
    if (!held(address_in(folder, file))) ::unlinkat(folder, file.c_str(), 0);
  }
  ::closedir(dir);
}

// Holds the event folder's lock, and the folder open, for its life.
class LockedFolder {
 public:
  explicit LockedFolder(int fd) : fd_(fd) {
    while (fd_.valid() && ::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;  // closing it drops the lock
};

// What a created event left in its folder, so closing it can take the file away again: the
// folder stays open, so it is that folder, wherever the events' place lies by then.
struct CreatedEvent {
  int folder;
  std::string file;
  dev_t device;
  ino_t inode;
};

struct CreatedEvents {
  std::mutex mutex;
  std::map<Handle, CreatedEvent> by_handle;
};

CreatedEvents& created_events() {
  static CreatedEvents events;
  return events;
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

// Polls `fd` for `events` for at most `slice_ms` of the steady clock (which a test may speed
// up). Returns poll's result: 0 when the slice passed, -1 with errno set on failure.
int poll_slice(int fd, short events, uint64_t slice_ms, short& revents) {
  const uint64_t real_ns = slice_ms * 1000000u / clock_speed();
  const timespec ts{static_cast<time_t>(real_ns / 1000000000u),
                    static_cast<long>(real_ns % 1000000000u)};
  pollfd p{fd, events, 0};
  const int rc = ::ppoll(&p, 1, &ts, nullptr);
  revents = p.revents;
  return rc;
}

}  // namespace

namespace detail {

void release_event(Handle h) {
  std::optional<CreatedEvent> created;
  {
    CreatedEvents& events = created_events();
    std::lock_guard lock(events.mutex);
    auto it = events.by_handle.find(h);
    if (it == events.by_handle.end()) return;
    created = std::move(it->second);
    events.by_handle.erase(it);
  }
  LockedFolder folder(created->folder);
  // Only the file this handle made: a later creator may have replaced it since.
  struct stat st;
  if (::fstatat(folder.fd(), created->file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == created->device && st.st_ino == created->inode) {
    ::unlinkat(folder.fd(), created->file.c_str(), 0);
  }
}

}  // namespace detail

Handle create_event(std::u16string_view name) {
  const std::optional<std::string> file = event_file(name);
  if (!file) return kInvalidHandle;
  LockedFolder folder(detail::open_event_folder(true));
  if (folder.fd() < 0) return kInvalidHandle;
  remove_stale_files(folder.fd());
  const sockaddr_un address = address_in(folder.fd(), *file);
  UniqueFd fd(new_socket());
  if (!fd.valid()) return kInvalidHandle;
  // Every message then arrives with its sender's credentials, as the system checked them.
  const int on = 1;
  int err = 0;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) err = errno;
  for (int attempt = 0; err == 0; ++attempt) {
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    err = errno;
    // The file of a creator that has gone (since the sweep) is no event: take its place, once.
    if (err == EADDRINUSE && attempt == 0 && !held(address) &&
        ::unlinkat(folder.fd(), file->c_str(), 0) == 0) {
      err = 0;
    }
  }
  struct stat st;
  if (err == 0 && ::fstatat(folder.fd(), file->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
  if (err != 0) {
    fd.reset();
    if (no_fd_folder(err)) {
      fail_without_fd_folder();
    } else {
      set_last_error(err == EADDRINUSE ? kErrorAlreadyExists : win_error_from_errno(err));
    }
    return kInvalidHandle;
  }
  // A new open of the folder, not a duplicate: a duplicate would share, and so keep, the lock.
  UniqueFd kept(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!kept.valid()) set_last_error_from_errno(errno);
  const Handle h = kept.valid() ? detail::adopt_descriptor(fd.release(), false) : kInvalidHandle;
  if (h == kInvalidHandle) {
    // Whichever of the two is still held goes before the file does.
    fd.reset();
    kept.reset();
    ::unlinkat(folder.fd(), file->c_str(), 0);
    return kInvalidHandle;
  }
  CreatedEvents& events = created_events();
  std::lock_guard lock(events.mutex);
  events.by_handle[h] = CreatedEvent{kept.release(), *file, st.st_dev, st.st_ino};
  return h;
}

Handle open_event(std::u16string_view name) {
  const std::optional<std::string> file = event_file(name);
  if (!file) return kInvalidHandle;
  UniqueFd folder(detail::open_event_folder(false));
  if (!folder.valid()) return kInvalidHandle;
  const sockaddr_un address = address_in(folder.get(), *file);
  UniqueFd fd(new_socket());
  const int err = fd.valid() ? connect_to(fd.get(), address) : 0;
  folder.reset();
  if (!fd.valid()) return kInvalidHandle;
  if (err != 0) {
    fd.reset();
    if (no_fd_folder(err)) {
      fail_without_fd_folder();
      return kInvalidHandle;
    }
    // No file, or the file of a creator that has gone: no event.
    set_last_error(err == ECONNREFUSED || err == ENOENT ? kErrorFileNotFound
                                                        : win_error_from_errno(err));
    return kInvalidHandle;
  }
  return detail::adopt_descriptor(fd.release(), false);
}

bool set_event(Handle event) {
  char set = 1;
  detail::SocketMessage<sizeof(ucred)> message(&set, 1);
  // The effective user, which owns the event, rather than the real one the system would state.
  const ucred sender{::getpid(), ::geteuid(), ::getegid()};
  message.put(SOL_SOCKET, SCM_CREDENTIALS, &sender);
  const uint64_t deadline = steady_clock_ms() + kSetWaitMs;
  while (true) {
    if (::sendmsg(event, &message.header, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) return true;
    const int err = errno;
    if (err == EINTR) continue;
    // A creator that has gone took the event with it, and setting it changes nothing.
    if (err == ECONNREFUSED) return true;
    if (err != EAGAIN) {
      set_last_error_from_errno(err);
      return false;
    }
    // A full queue is no proof that the event is set: wait for room, for a while.
    const uint64_t now = steady_clock_ms();
    if (now >= deadline) {
      set_last_error(kErrorWaitTimeout);
      return false;
    }
    short revents = 0;
    if (poll_slice(static_cast<int>(event), POLLOUT, std::min<uint64_t>(50, deadline - now),
                   revents) < 0 &&
        errno != EINTR) {
      set_last_error_from_errno(errno);
      return false;
    }
  }
}

uint32_t wait_for_event(Handle event, uint32_t timeout_ms) {
  const bool unlimited = timeout_ms == kInfinite;
  const uint64_t deadline = unlimited ? 0 : steady_clock_ms() + timeout_ms;
  while (true) {
    // Short slices of the steady clock, so a fast test clock shortens the wait too.
    const uint64_t now = steady_clock_ms();
    const uint64_t slice_ms =
        unlimited ? 50 : std::min<uint64_t>(50, deadline > now ? deadline - now : 0);
    short revents = 0;
    const int rc = poll_slice(static_cast<int>(event), POLLIN, slice_ms, revents);
    if (rc < 0 && errno != EINTR) {
      set_last_error_from_errno(errno);
      return kWaitFailed;
    }
    if (rc > 0) {
      if ((revents & POLLNVAL) != 0) {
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
