#ifndef KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_POOL_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_POOL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/layout/format_layout.h"
#include "engine/member/member_device.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_device.h"

namespace korven::test {

// What a simulated pool is made of.
struct MemoryPoolSpec {
  const FormatLayout* layout = &layout_v6;
  size_t member_count = 1;
  uint64_t member_size = 384 * kMiB;
  bool encrypted = false;  // v6: every member is encrypted under fixed_test_key()
  bool read_only = false;  // read-only devices, and a state opened read-only
};

// Wraps the device of member `index` (e.g. in a FailingDevice); returns what the member uses.
using DeviceWrapper =
    std::function<std::unique_ptr<MemberDevice>(size_t index, std::unique_ptr<MemberDevice>)>;

// Returns a wrapper that puts each member's device in a FailingDevice with an empty plan and
// appends that device to `devices` (the members own it), so a test can make a member fail later.
DeviceWrapper wrap_in_failing_devices(std::vector<FailingDevice*>& devices);

// Returns fresh, all-zero member disks of the count and size `spec` names. They outlive the states
// opened over them, so a test can reopen a pool or look at its bytes.
std::vector<std::shared_ptr<MemoryDisk>> make_pool_disks(const MemoryPoolSpec& spec);

// Returns a state over `disks` as an open has it right before recovery: members in slot order
// with index, size and count in their headers (and a cipher when encrypted), data tails at the
// data offset, one empty checksum-root map per member, and the journal position at the journal
// offset. Member headers are not read from or written to the disks.
// Requires: disks.size() == spec.member_count.
std::unique_ptr<PoolState> assemble_memory_pool(
    const MemoryPoolSpec& spec, const std::vector<std::shared_ptr<MemoryDisk>>& disks,
    const DeviceWrapper& wrap = {});

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_POOL_H_
