#ifndef KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_MEMBERS_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_MEMBERS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/layout/format_layout.h"
#include "engine/state/pool.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/engine/memory_pool.h"

// Pools over memory members that a test opens again and again, as new processes would after a
// power cut, with the helpers the torn-write tests share.
namespace korven::test {

// `length` bytes of a pattern that differs with `seed`.
std::vector<uint8_t> pattern(size_t length, uint8_t seed);

// What a pool shows: every path with "/" for a directory or the file's bytes.
using Contents = std::map<std::string, std::vector<uint8_t>>;
Contents contents(const Pool& pool);

// Lays `disks` out as the formatter leaves them: the first block of each journal half written as
// zeros through the member, checkpoint slot 0 of generation 1.
void format_memory_members(const MemoryPoolSpec& spec,
                           const std::vector<std::shared_ptr<MemoryDisk>>& disks);

// Memory members laid out as the formatter leaves them (the first block of each journal half
// written as zeros through the member, checkpoint slot 0 of generation 1); each open is a fresh
// state over the same disks.
class MemoryMembers {
 public:
  explicit MemoryMembers(bool encrypted, size_t count = 2, const FormatLayout& layout = layout_v6);

  // Opens and recovers the members; state() and devices() then belong to this open.
  // `before_recovery` runs between assembly and recovery (to plan a device's failure there).
  Pool open(const std::function<void()>& before_recovery = {});

  PoolState& state() { return *state_; }
  FailingDevice& device(size_t m) { return *devices_[m]; }
  size_t count() const { return disks_.size(); }

  // Stores zeros over the block at `offset` of every member, as if it had never been written.
  void unwrite_block(uint64_t offset);
  // Raw bytes of member `m`'s disk, as stored (encrypted members' ciphertext).
  std::vector<uint8_t> peek(size_t m, uint64_t offset, uint64_t length = 4096) const;
  void poke(size_t m, uint64_t offset, const std::vector<uint8_t>& bytes);

 private:
  MemoryPoolSpec spec_;
  std::vector<std::shared_ptr<MemoryDisk>> disks_;
  std::vector<FailingDevice*> devices_;
  PoolState* state_ = nullptr;
};

// A v6 path of exactly `bytes` bytes (at most 1024): directories of 200 bytes named by `dir`,
// then a file name of `name` repeated.
std::string long_path(char dir, char name, size_t bytes);

// The two v6 paths of a rename whose record spans exactly `sectors` sectors (1 to 5, the longest
// a v6 rename takes), its last sector holding only a few bytes beyond one sector.
std::pair<std::string, std::string> rename_spanning(uint64_t sectors);

// Creates the directories above `path`, one record each.
void create_parents(Pool& pool, const std::string& path);

// Creates `from` and the directories above it and above `to`, so that a rename can follow.
void prepare_rename(Pool& pool, const std::string& from, const std::string& to);

// Where a record in flight goes.
enum class Place {
  fresh_half_start,       // the first block of a half a checkpoint just opened, never used
  reused_half_start,      // the same in a half whose earlier records lie behind that block
  behind_records,         // behind records of this use, blocks never written behind it
  behind_records_reused,  // behind records of this use, earlier records behind it
};
std::string place_name(Place place);  // "FreshHalfStart" and so on
bool place_is_reused(Place place);

// Records of several lengths that an earlier use of a half leaves behind.
void commit_earlier_use(Pool& pool, const FormatLayout& layout);

// Brings the journal of the open pool `pool` over `state` to `place`.
void bring_journal_to(Place place, PoolState& state, Pool& pool);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_MEMBERS_H_
