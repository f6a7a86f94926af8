#include "engine/state/pool_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engine/layout/format_layout.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool.h"

namespace korven {
namespace {

const FormatLayout* const kAllLayouts[] = {&layout_v1, &layout_v2, &layout_v3,
                                           &layout_v4, &layout_v5, &layout_v6};

TEST(PoolState, DefaultsOfAFreshState) {
  for (const FormatLayout* layout : kAllLayouts) {
    SCOPED_TRACE(layout->version);
    const PoolState state(*layout);
    EXPECT_EQ(state.layout.version, layout->version);
    EXPECT_EQ(state.root.path, "");
    EXPECT_EQ(state.root.metadata, (FileMetadata{0, 255, 1, 1, 0x10, 0, 0, 0, 0}));
    EXPECT_EQ(state.next_file_id, 2u);
    EXPECT_EQ(state.next_sequence, 1u);
    EXPECT_EQ(state.journal_position, 0u);
    EXPECT_EQ(state.checkpoint_generation, 0u);
    EXPECT_EQ(state.journal_half, 0u);
    EXPECT_TRUE(state.writable);
    EXPECT_FALSE(state.journal_diverged);
    EXPECT_TRUE(state.members.empty() && state.files.empty() && state.file_ids.empty() &&
                state.data_tails.empty() && state.free_space.empty() &&
                state.checksum_roots.empty() && state.pinned_ranges.empty() &&
                state.checkpoint_roots.empty());
  }
  EXPECT_FALSE(PoolState(layout_v5, true).writable);
  EXPECT_FALSE(PoolState(layout_v6, true).writable);
}

TEST(PoolState, PathsSortByUnsignedBytesWithPrefixesFirst) {
  PoolState state(layout_v6);
  for (const char* path : {"ab", "\xC3\xA9", "a/b", "b", "a", "a-b", "A"}) {
    state.files[path].path = path;
  }
  std::vector<std::string> order;
  for (const auto& [path, entry] : state.files) order.push_back(path);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "a-b", "a/b", "ab", "b", "\xC3\xA9"}));
}

// A device that records its own destruction, so the close order of members can be seen.
class TracedDevice : public MemberDevice {
 public:
  TracedDevice(int id, std::shared_ptr<std::vector<int>> closed) : id_(id), closed_(closed) {}
  ~TracedDevice() override { closed_->push_back(id_); }
  uint64_t size() override { return 0; }
  void read(uint64_t, void*, uint64_t) override {}
  void write(uint64_t, const void*, uint64_t) override {}
  void flush_durable() override {}

 private:
  int id_;
  std::shared_ptr<std::vector<int>> closed_;
};

std::unique_ptr<PoolState> state_with_members(int count, std::shared_ptr<std::vector<int>> closed) {
  auto state = std::make_unique<PoolState>(layout_v6);
  for (int i = 0; i < count; ++i) {
    state->members.push_back(
        std::make_unique<PoolMember>(std::make_unique<TracedDevice>(i, closed), false));
  }
  return state;
}

TEST(PoolState, MembersCloseFromTheHighestSlotDown) {
  auto closed = std::make_shared<std::vector<int>>();
  state_with_members(4, closed).reset();
  EXPECT_EQ(*closed, (std::vector<int>{3, 2, 1, 0}));
}

TEST(Pool, DestroyingTheHandleClosesTheMembersOnce) {
  auto closed = std::make_shared<std::vector<int>>();
  {
    Pool first(state_with_members(2, closed));
    { Pool second(std::move(first)); }  // `second` owned the state
    EXPECT_EQ(*closed, (std::vector<int>{1, 0}));
  }  // destroying the moved-from `first` does nothing
  EXPECT_EQ(*closed, (std::vector<int>{1, 0}));
}

TEST(Pool, BarrierWaitsForTheRunningOperation) {
  auto state = std::make_unique<PoolState>(layout_v6);
  PoolState& raw = *state;
  Pool pool(std::move(state));
  pool.barrier();  // idle: returns at once

  std::promise<void> started;
  std::atomic<bool> finished{false};
  std::thread operation([&] {
    std::scoped_lock lock(raw.mutex);  // as a Pool method holds it
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  started.get_future().wait();
  pool.barrier();
  EXPECT_TRUE(finished);
  operation.join();
}

}  // namespace
}  // namespace korven
