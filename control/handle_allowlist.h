#ifndef KORVEN_CONTROL_HANDLE_ALLOWLIST_H_
#define KORVEN_CONTROL_HANDLE_ALLOWLIST_H_

#include <array>
#include <cstdint>
#include <vector>

#include "platform/handle.h"

namespace korven {

// Owns the attribute list that names the handles a child may inherit. A child started with it,
// with inheritance on and an extended start, inherits only these handles, and each must itself
// be inheritable. The list refers to the memory of `handles`, so the allow-list must live until
// the process start has returned. Neither copied nor moved.
class ProcessHandleAllowlist {
 public:
  // Takes over `handles` and builds the list. Throws std::system_error (through
  // throw_last_error) "cannot size process handle allowlist", "cannot initialize process handle
  // allowlist" or "cannot set process handle allowlist"; a half-built list is released.
  explicit ProcessHandleAllowlist(std::vector<platform::Handle>&& handles);
  ~ProcessHandleAllowlist();
  ProcessHandleAllowlist(const ProcessHandleAllowlist&) = delete;
  ProcessHandleAllowlist& operator=(const ProcessHandleAllowlist&) = delete;

  // The attribute list, for the extended startup information.
  const void* list() const { return list_; }

 private:
  std::vector<platform::Handle> handles_;
  std::vector<uint8_t> storage_;
  void* list_ = nullptr;
  bool initialized_ = false;
};

// The partition helper's fixed allow-list: exactly the output pipe's write end, then the NUL
// input handle, built with the partition helper's messages ("cannot size partition helper handle
// list", "cannot prepare partition helper handle list", "cannot restrict partition helper
// handles").
class PartitionHandleAllowlist {
 public:
  PartitionHandleAllowlist(platform::Handle output_write, platform::Handle nul_input);
  ~PartitionHandleAllowlist();
  PartitionHandleAllowlist(const PartitionHandleAllowlist&) = delete;
  PartitionHandleAllowlist& operator=(const PartitionHandleAllowlist&) = delete;

  const void* list() const { return list_; }

 private:
  std::array<platform::Handle, 2> handles_;
  std::vector<uint8_t> storage_;
  void* list_ = nullptr;
  bool initialized_ = false;
};

}  // namespace korven

#endif  // KORVEN_CONTROL_HANDLE_ALLOWLIST_H_
