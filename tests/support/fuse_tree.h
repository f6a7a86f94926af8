#ifndef KORVEN_TESTS_SUPPORT_FUSE_TREE_H_
#define KORVEN_TESTS_SUPPORT_FUSE_TREE_H_

// A FUSE file system for tests of the Linux stand-in's trust rule: a small server of its own,
// spoken to through /dev/fuse (no FUSE library), that answers for a fixed tree of folders,
// files and links claiming whatever owner and mode the test gives them. Its mount names any
// user as its server (user_id), as a mount made by that user would. Mounting needs root.
#include <sys/types.h>

#include <string>
#include <vector>

namespace korven::test {

struct FuseNode {
  std::string path;  // inside the mount, "a/b"; the root is "" and is always a folder
  char kind;         // 'd' folder, 'f' file, 'l' link
  mode_t mode;       // permission bits
  uid_t owner;       // what the server claims, group the same number
  std::string link;  // a link's text
};

class FuseTree {
 public:
  // Mounts the tree `nodes` at the host folder `mount_point` (root 0755 owned by root unless
  // `nodes` names "" itself), with `user_id` as the mount's server and allow_other.
  FuseTree(const std::string& mount_point, uid_t user_id, std::vector<FuseNode> nodes);
  ~FuseTree();
  FuseTree(const FuseTree&) = delete;
  FuseTree& operator=(const FuseTree&) = delete;

  // Empty when mounted; else why not, for a test to skip with.
  const std::string& unavailable() const { return unavailable_; }

 private:
  std::string mount_point_;
  pid_t server_ = -1;
  bool mounted_ = false;
  std::string unavailable_;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_FUSE_TREE_H_
