/*
 * Serves a fixed tree of nodes as a FUSE file system by speaking the kernel protocol on /dev/fuse
 * directly. The constructor builds a Served table from the test's nodes and mounts with the device
 * descriptor named in the options. It then forks a child that runs serve until the device reads
 * short or the kernel sends DESTROY. serve decodes each request header, looks the node up by id
 * and answers through reply, and every regular file reads as the same short script. The destructor
 * detaches the mount, then kills and reaps the child.
 */
#include "tests/support/fuse_tree.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korven::test {
namespace {

constexpr char kContent[] = "#!/bin/sh\nexit 0\n";

// Node ids are positions plus one, so the root, kept first, has id 1. Id 0 and ids past the end
// mean no node.
struct Served {
  std::vector<FuseNode> nodes;  // node id = index + 1; the root first

  const FuseNode* node(uint64_t id) const {
    return id >= 1 && id <= nodes.size() ? &nodes[id - 1] : nullptr;
  }
  // Joins the folder's path and the name, then scans every node for that path, so lookups are
  // linear; it returns 0 when the folder or the child is missing. For example, folder "a" with
  // name "b" looks for "a/b", and the root with "a" looks for "a".
  uint64_t child(uint64_t parent, const char* name) const {
    const FuseNode* folder = node(parent);
    if (folder == nullptr) return 0;
    const std::string path = folder->path.empty() ? name : folder->path + "/" + name;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].path == path) return i + 1;
    }
    return 0;
  }
  // Expects a valid id. Folders report 4096 bytes and two links, links the length of their text,
  // and files the 17 bytes of kContent without its terminating null. The owner number is claimed
  // as both user and group.
  fuse_attr attr(uint64_t id) const {
    const FuseNode& n = *node(id);
    fuse_attr a{};
    a.ino = id;
    a.mode = n.mode | (n.kind == 'd' ? S_IFDIR : n.kind == 'l' ? S_IFLNK : S_IFREG);
    a.size = n.kind == 'l' ? n.link.size() : n.kind == 'f' ? sizeof kContent - 1 : 4096;
    a.nlink = n.kind == 'd' ? 2 : 1;
    a.uid = n.owner;
    a.gid = n.owner;
    a.blksize = 4096;
    return a;
  }
};

// The kernel reads error as a negated errno, and a failed answer carries the header alone, so the
// body is copied and counted only on success.
void reply(int fd, uint64_t unique, int error, const void* body, size_t size) {
  fuse_out_header out{};
  out.len = static_cast<uint32_t>(sizeof out + (error == 0 ? size : 0));
  out.error = -error;
  out.unique = unique;
  std::vector<char> bytes(sizeof out + size);
  std::memcpy(bytes.data(), &out, sizeof out);
  if (error == 0 && size > 0) std::memcpy(bytes.data() + sizeof out, body, size);
  if (::write(fd, bytes.data(), out.len) < 0) {
    // The kernel drops an answer to a request it gave up on; nothing to do.
  }
}

// Runs in the forked child and ends it with _exit, so the atexit handlers and static destructors
// inherited from the test process never run there.
[[noreturn]] void serve(int fd, const Served& tree) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
    // A read shorter than a header ends the server; this includes end of file and any error other
    // than the two retried above.
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) ::_exit(0);
    fuse_in_header in;
    std::memcpy(&in, buffer.data(), sizeof in);
    const char* arg = buffer.data() + sizeof in;
    const FuseNode* node = tree.node(in.nodeid);
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init;
        std::memcpy(&init, arg, sizeof init);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = init.max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 4096;
        out.time_gran = 1;
        reply(fd, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_LOOKUP: {
        // The argument of a lookup is the child's name.
        const uint64_t id = tree.child(in.nodeid, arg);
        if (id == 0) {
          reply(fd, in.unique, ENOENT, nullptr, 0);
          break;
        }
        fuse_entry_out out{};
        out.nodeid = id;
        out.attr = tree.attr(id);
        reply(fd, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR: {
        if (node == nullptr) {
          reply(fd, in.unique, ENOENT, nullptr, 0);
          break;
        }
        fuse_attr_out out{};
        out.attr = tree.attr(in.nodeid);
        reply(fd, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_READLINK:
        if (node == nullptr || node->kind != 'l') {
          reply(fd, in.unique, EINVAL, nullptr, 0);
        } else {
          reply(fd, in.unique, 0, node->link.data(), node->link.size());
        }
        break;
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.blocks = out.st.bfree = out.st.bavail = 1024;
        out.st.files = out.st.ffree = 1024;
        out.st.bsize = out.st.frsize = 4096;
        out.st.namelen = 255;
        reply(fd, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        reply(fd, in.unique, 0, &out, sizeof out);
        break;
      }
      // Every file serves the same bytes, and the offset is clamped so a read past the end returns
      // an empty body. For example, offset 10 and size 4096 give from 10 and count 7.
      case FUSE_READ: {
        fuse_read_in read_in;
        std::memcpy(&read_in, arg, sizeof read_in);
        const size_t size = sizeof kContent - 1;
        const size_t from = read_in.offset < size ? read_in.offset : size;
        const size_t count = std::min<size_t>(read_in.size, size - from);
        reply(fd, in.unique, 0, kContent + from, count);
        break;
      }
      case FUSE_READDIR:  // an empty listing: lookups by name are all the tests need
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
      case FUSE_ACCESS:
        reply(fd, in.unique, 0, nullptr, 0);
        break;
      // The kernel takes no answer to these, so none is written.
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        break;
      case FUSE_DESTROY:
        reply(fd, in.unique, 0, nullptr, 0);
        ::_exit(0);
      default:
        reply(fd, in.unique, ENOSYS, nullptr, 0);
        break;
    }
  }
}

}  // namespace

FuseTree::FuseTree(const std::string& mount_point, uid_t user_id, std::vector<FuseNode> nodes)
    : mount_point_(mount_point) {
  // Without root the constructor stops here, with unavailable_ set and nothing mounted or started.
  if (::geteuid() != 0) {
    unavailable_ = "mounting a FUSE file system for another user needs root";
    return;
  }
  Served tree;
  // A default root comes first so it gets id 1; a node with an empty path replaces it in place
  // rather than being added.
  tree.nodes.push_back({"", 'd', 0755, 0, ""});
  for (FuseNode& node : nodes) {
    if (node.path.empty()) {
      tree.nodes.front() = std::move(node);
    } else {
      tree.nodes.push_back(std::move(node));
    }
  }
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    unavailable_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    return;
  }
  // The options hand the kernel this descriptor and name user_id as the mount's owner and group;
  // allow_other lets users other than that one reach the tree.
  const std::string options = "fd=" + std::to_string(fd) +
                              ",rootmode=40000,user_id=" + std::to_string(user_id) +
                              ",group_id=" + std::to_string(user_id) + ",allow_other";
  if (::mount("korven-test", mount_point.c_str(), "fuse.korventest", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    unavailable_ = std::string("cannot mount a FUSE file system: ") + std::strerror(errno);
    ::close(fd);
    return;
  }
  mounted_ = true;
  // mounted_ is set before forking, so the destructor still unmounts if fork fails.
  server_ = ::fork();
  // The child never returns from serve. The parent then closes its own copy of the descriptor,
  // since the child holds the connection.
  if (server_ == 0) serve(fd, tree);
  ::close(fd);
  if (server_ < 0) unavailable_ = "cannot start the FUSE server";
}

FuseTree::~FuseTree() {
  // MNT_DETACH unmounts lazily, so this does not fail while the mount is busy. The server is then
  // killed and waited for, so no zombie is left.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  if (server_ > 0) {
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
  }
}

}  // namespace korven::test
