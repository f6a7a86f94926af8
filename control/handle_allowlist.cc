#include "control/handle_allowlist.h"

#include "platform/process_attribute_list.h"
#include "platform/win_error.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

// The messages of the three steps that build an allow-list.
struct AllowlistMessages {
  const char* size;        // the attribute list size is reported as 0
  const char* initialize;  // the list cannot be initialised
  const char* set;         // the handle list cannot be set
};

constexpr AllowlistMessages kProcessMessages{
    "cannot size process handle allowlist",
    "cannot initialize process handle allowlist",
    "cannot set process handle allowlist",
};

constexpr AllowlistMessages kPartitionMessages{
    "cannot size partition helper handle list",
    "cannot prepare partition helper handle list",
    "cannot restrict partition helper handles",
};

// Sizes `storage`, initialises the list in it for one attribute and sets the handle list.
// On failure the list is deleted again before the exception leaves; the caller's members release
// the storage and the handles.
void* build_list(std::vector<uint8_t>& storage, bool& initialized, const platform::Handle* handles,
                 size_t count, const AllowlistMessages& m) {
  size_t size = platform::process_attribute_list_size(1);
  if (size == 0) platform::throw_last_error(m.size);
  storage.assign(size, 0);
  void* list = storage.data();
  if (!platform::initialize_process_attribute_list(list, storage.size(), 1)) {
    platform::throw_last_error(m.initialize);
  }
  initialized = true;
  if (!platform::set_handle_list_attribute(list, handles, count)) {
    uint32_t code = platform::last_error();
    platform::delete_process_attribute_list(list);
    initialized = false;
    platform::throw_windows_error(code, m.set);
  }
  return list;
}

}  // namespace

ProcessHandleAllowlist::ProcessHandleAllowlist(std::vector<platform::Handle>&& handles)
    : handles_(std::move(handles)) {
  list_ = build_list(storage_, initialized_, handles_.data(), handles_.size(), kProcessMessages);
}

ProcessHandleAllowlist::~ProcessHandleAllowlist() {
  if (initialized_) platform::delete_process_attribute_list(list_);
}

PartitionHandleAllowlist::PartitionHandleAllowlist(platform::Handle output_write,
                                                   platform::Handle nul_input)
    : handles_{output_write, nul_input} {
  list_ = build_list(storage_, initialized_, handles_.data(), handles_.size(), kPartitionMessages);
}

PartitionHandleAllowlist::~PartitionHandleAllowlist() {
  if (initialized_) platform::delete_process_attribute_list(list_);
}

}  // namespace korven
