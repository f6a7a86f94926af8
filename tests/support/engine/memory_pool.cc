#include "tests/support/engine/memory_pool.h"

#include <utility>

#include "engine/member/pool_member.h"
#include "tests/support/engine/test_keys.h"

namespace korven::test {

DeviceWrapper wrap_in_failing_devices(std::vector<FailingDevice*>& devices) {
  return [&devices](size_t, std::unique_ptr<MemberDevice> inner) {
    auto device = std::make_unique<FailingDevice>(std::move(inner), FailurePlan{});
    devices.push_back(device.get());
    return std::unique_ptr<MemberDevice>(std::move(device));
  };
}

std::vector<std::shared_ptr<MemoryDisk>> make_pool_disks(const MemoryPoolSpec& spec) {
  std::vector<std::shared_ptr<MemoryDisk>> disks;
  for (size_t i = 0; i < spec.member_count; ++i) {
    disks.push_back(std::make_shared<MemoryDisk>(spec.member_size));
  }
  return disks;
}

std::unique_ptr<PoolState> assemble_memory_pool(
    const MemoryPoolSpec& spec, const std::vector<std::shared_ptr<MemoryDisk>>& disks,
    const DeviceWrapper& wrap) {
  auto state = std::make_unique<PoolState>(*spec.layout, spec.read_only);
  for (size_t i = 0; i < disks.size(); ++i) {
    std::unique_ptr<MemberDevice> device = std::make_unique<MemoryDevice>(disks[i], spec.read_only);
    if (wrap) device = wrap(i, std::move(device));
    auto member = std::make_unique<PoolMember>(std::move(device), false);
    member->header.member_index = static_cast<uint8_t>(i);
    member->header.member_size = disks[i]->size();
    member->header.member_count = static_cast<uint8_t>(disks.size());
    if (spec.encrypted) {
      member->header.encrypted = true;
      member->attach_cipher(fixed_test_key());
    }
    state->members.push_back(std::move(member));
    state->data_tails.push_back(spec.layout->data_offset);
    state->checksum_roots.emplace_back();
  }
  state->journal_position = spec.layout->journal_offset;
  return state;
}

}  // namespace korven::test
