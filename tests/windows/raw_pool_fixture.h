#ifndef KORVEN_TESTS_WINDOWS_RAW_POOL_FIXTURE_H_
#define KORVEN_TESTS_WINDOWS_RAW_POOL_FIXTURE_H_

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/member/pool_member.h"
#include "tests/support/engine/expect_error.h"
#include "tests/windows/raw_machine.h"
#include "windows/raw_pool.h"

namespace korven::test {

inline constexpr ErrorCode kRefused = ErrorCode::invalid_argument;
// A partition whose usable length (without the 16 MiB tail guard) is the smallest member.
inline constexpr uint64_t kMemberPartition = 272 * kMiB;

// Member disks sdb (disk 0), sdc (disk 1) and sdd (disk 2); disk d has GUID test_guid(10 d + 1)
// and its partition i (from 1) the GUID test_guid(10 d + 1 + i), so partition sdc2 is seed 13.
class RawPoolTest : public RawMachine {
 public:  // the refusal tables set machines up from outside the fixture
  using RawMachine::guid_text;

  static constexpr const char* kDisks[] = {"sdb", "sdc", "sdd"};
  std::vector<std::pair<uint32_t, size_t>> partitions;  // (disk, partition) added so far

  // Adds member disk `d` with partitions of these (offset, length) places, in slot order.
  void add_disk(uint32_t d, const std::vector<std::pair<uint64_t, uint64_t>>& places) {
    GptDisk gpt;
    gpt.disk_guid = test_guid(10 * d + 1);
    gpt.size_bytes = 2048 * kMiB;
    for (size_t i = 0; i < places.size(); ++i) {
      gpt.slots.push_back(basic_data(partition_seed(d, i + 1), places[i].first, places[i].second));
      partitions.emplace_back(d, i + 1);
    }
    machine.add_gpt_disk(kDisks[d], 8, 16 * (d + 1), gpt);
    machine.add_gpt_partitions(kDisks[d], 8, 16 * (d + 1), gpt);
  }
  // Adds disk `d` with one member partition at 1 MiB.
  void add_disk(uint32_t d) { add_disk(d, {{kMiB, kMemberPartition}}); }

  static uint32_t partition_seed(uint32_t d, size_t i) {
    return 10 * d + 1 + static_cast<uint32_t>(i);
  }
  static RawMemberSpec spec(uint32_t d, size_t i = 1) {
    return {volume_path(partition_seed(d, i)), guid_text(10 * d + 1),
            guid_text(partition_seed(d, i))};
  }
  std::string node(uint32_t d, size_t i = 1) const {
    return machine.node(kDisks[d] + std::to_string(i));
  }

  void poke(const std::string& node_path, uint64_t offset) {
    std::fstream f(node_path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(1);
  }
  // Whether the header copies and the first journal block of a partition were never written.
  static bool untouched(const std::string& node_path) {
    std::ifstream in(node_path, std::ios::binary);
    std::vector<char> bytes(12288);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (char b : bytes) {
      if (b != 0) return false;
    }
    return true;
  }

  // Every partition added so far is unwritten and can be opened (no volume left locked).
  void expect_untouched_and_free() {
    for (const auto& [d, i] : partitions) {
      SCOPED_TRACE(node(d, i));
      EXPECT_TRUE(untouched(node(d, i)));
      const RawMemberSpec s = spec(d, i);
      EXPECT_NO_THROW(RawVolume(s.volume_path, s.disk_guid, s.partition_guid));
    }
  }

  static MemberHeader header_of(const RawMemberSpec& s, const FormatLayout& layout) {
    PoolMember member(std::make_unique<RawVolume>(s.volume_path, s.disk_guid, s.partition_guid),
                      false);
    member.read_header(layout);
    return member.header;
  }

  // Writes a file into the pool, closes it, reopens it through `reopen` and reads the file
  // back.
  static void expect_file_survives(Pool pool, const std::function<Pool()>& reopen) {
    const std::vector<uint8_t> data(10000, 0x5A);
    pool.create_file("kept");
    pool.write_file("kept", 0, data);
    { const Pool closed = std::move(pool); }
    pool = reopen();
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(pool.read_file("kept", 0, back), data.size());
    EXPECT_EQ(back, data);
  }
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_WINDOWS_RAW_POOL_FIXTURE_H_
