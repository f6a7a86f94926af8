// Applying write records of every version: placement checks, tails, free space, extent maps and
// the v6 checksum roots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/error.h"
#include "engine/journal/journal_ops.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/engine/state_snapshot.h"

namespace korven {
namespace {

using test::expect_error;
using test::StateSnapshot;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kData = 0x10000000;
constexpr uint64_t kGroup = 512 * kBlock;
constexpr uint64_t kTime = 0x01D9000000000000;

void expect_refused(PoolState& state, const std::vector<uint8_t>& payload,
                    const std::string& message, ErrorCode code = ErrorCode::corrupt) {
  const StateSnapshot before(state);
  expect_error([&] { state.apply_journal_record(payload); }, message, code);
  EXPECT_TRUE(StateSnapshot(state) == before) << message;
}

// A v4 to v6 write record of "path" without extents or roots yet.
CopyOnWriteRecord cow(std::string_view path, uint64_t offset, uint32_t total, uint64_t size) {
  CopyOnWriteRecord record;
  record.path = path;
  record.file_offset = offset;
  record.total_length = total;
  record.new_size = size;
  return record;
}

test::FormattedPool pool_with_file(const FormatLayout& layout, uint8_t member = kAnyMember) {
  auto pool = test::make_formatted_pool({.layout = &layout, .member_count = 2});
  const uint8_t placement = layout.version <= 2 ? member : kAnyMember;
  pool.s().apply_journal_record(create_payload(layout, "f", placement, 0, 0x80, kTime));
  return pool;
}

TEST(ApplyWriteV1V2, V1AcceptsAnyPlaceV2OnlyTheTailInWholeBlocks) {
  auto v1 = pool_with_file(layout_v1, 1);
  const uint64_t tail = layout_v1.data_offset;
  v1.s().apply_journal_record(write_payload_v1("f", 0, tail + 100, 10));
  EXPECT_EQ(v1.s().data_tails[1], tail + 110);
  EXPECT_EQ(v1.s().data_tails[0], tail);
  v1.s().apply_journal_record(write_payload_v1("f", 5, tail, 10));  // below the tail: kept
  EXPECT_EQ(v1.s().data_tails[1], tail + 110);
  EXPECT_EQ(v1.s().files.at("f").extents,
            (std::vector<Extent>{{0, tail + 100, 10, 1}, {5, tail, 10, 1}}));
  EXPECT_EQ(v1.s().files.at("f").metadata.size, 15u);

  auto v2 = pool_with_file(layout_v2, 0);
  const uint64_t tail2 = layout_v2.data_offset;
  expect_refused(v2.s(), write_payload_v1("f", 0, tail2 + kBlock, 10),
                 "invalid write journal entry");
  v2.s().apply_journal_record(write_payload_v1("f", 0, tail2, 1));
  EXPECT_EQ(v2.s().data_tails[0], tail2 + kBlock);
  expect_refused(v2.s(), write_payload_v1("f", 0, tail2 + kBlock, 0),
                 "invalid write journal entry");
  expect_refused(v2.s(), write_payload_v1("f", UINT64_MAX - 5, tail2 + kBlock, 10),
                 "invalid write journal entry");
  // A run that would pass the member's end.
  const uint64_t size = 384 * kMiB;
  v2.s().data_tails[0] = size - kBlock;
  expect_refused(v2.s(), write_payload_v1("f", 0, size - kBlock, kBlock + 1),
                 "invalid write journal entry");
}

TEST(ApplyWriteV3, RunsMustSitAtTheTailsAndAddUp) {
  auto pool = pool_with_file(layout_v3);
  PoolState& state = pool.s();
  const uint64_t tail = layout_v3.data_offset;
  // The second run on member 0 must start at the first's rounded end.
  expect_refused(state, write_payload_v3("f", 0, 200, {{0, tail, 100, 0}, {0, tail + 100, 100, 0}}),
                 "invalid v3 write extent location");
  expect_refused(state, write_payload_v3("f", 0, 300, {{0, tail, 100, 0}}),
                 "v3 write extent lengths disagree");
  expect_refused(state, write_payload_v3("f", 0, 100, {{0, tail, 100, 2}}),
                 "invalid v3 write extent");
  expect_refused(state, write_payload_v3("f", 0, 50, {{0, tail, 100, 0}}),
                 "invalid v3 write extent");
  expect_refused(state, write_payload_v3("f", 0, 0, {{0, tail, 100, 0}}),
                 "invalid v3 write journal entry");
  expect_refused(state, write_payload_v3("f", 0, 100, {}), "invalid v3 write journal entry");

  state.apply_journal_record(
      write_payload_v3("f", 10, 200, {{0, tail, 100, 0}, {0, tail + kBlock, 100, 0}}));
  EXPECT_EQ(state.files.at("f").extents,
            (std::vector<Extent>{{10, tail, 100, 0}, {110, tail + kBlock, 100, 0}}));
  EXPECT_EQ(state.data_tails[0], tail + 2 * kBlock);
  EXPECT_EQ(state.files.at("f").metadata.size, 210u);
}

TEST(ApplyWriteCow, TailAndFreeRangesAreClaimedAndAnythingElseRefused) {
  auto pool = pool_with_file(layout_v4);
  PoolState& state = pool.s();
  CopyOnWriteRecord record = cow("f", 0, 2 * kBlock, 2 * kBlock);
  record.extents = {{0, kData, 2 * kBlock, 0}};
  state.apply_journal_record(write_payload_cow(layout_v4, record));
  EXPECT_EQ(state.data_tails[0], kData + 2 * kBlock);

  // Above the tail, and inside the file's own live run.
  record.extents = {{0, kData + 3 * kBlock, 2 * kBlock, 0}};
  expect_refused(state, write_payload_cow(layout_v4, record), "v4 write reuses a live data block");
  record.extents = {{0, kData, 2 * kBlock, 0}};
  expect_refused(state, write_payload_cow(layout_v4, record), "v4 write reuses a live data block");

  // A rewrite inside the file keeps the size; the old runs become free.
  record.extents = {{0, kData + 2 * kBlock, 2 * kBlock, 0}};
  state.apply_journal_record(write_payload_cow(layout_v4, record));
  EXPECT_EQ(state.files.at("f").extent_map.at(0), (Extent{0, kData + 2 * kBlock, 2 * kBlock, 0}));
  EXPECT_EQ(state.free_space[0].by_offset, (std::map<uint64_t, uint64_t>{{kData, 2 * kBlock}}));

  // A run inside a free range is taken from it.
  record.extents = {{0, kData, 2 * kBlock, 0}};
  state.apply_journal_record(write_payload_cow(layout_v4, record));
  EXPECT_EQ(state.free_space[0].by_offset,
            (std::map<uint64_t, uint64_t>{{kData + 2 * kBlock, 2 * kBlock}}));
}

TEST(ApplyWriteCow, HeaderAndExtentChecks) {
  auto pool = pool_with_file(layout_v5);
  PoolState& state = pool.s();
  state.files.at("f").metadata.size = 3 * kBlock;
  const auto with = [](uint64_t offset, uint32_t total, uint64_t size, std::vector<Extent> e) {
    CopyOnWriteRecord r = cow("f", offset, total, size);
    r.extents = std::move(e);
    return write_payload_cow(layout_v5, r);
  };
  const Extent one{0, kData, 4096, 0};
  const char* header = "invalid v4 write journal entry";
  const char* extent = "invalid v4 write extent";
  expect_refused(state, with(0, 0, 3 * kBlock, {one}), header);
  expect_refused(state, with(0, kBlock, 3 * kBlock, {}), header);
  expect_refused(state, with(100, kBlock, 3 * kBlock, {one}), header);
  expect_refused(state, with(0, 100, 3 * kBlock, {one}), header);
  expect_refused(state, with(0, kBlock, 2 * kBlock, {one}), header);      // shrinks
  expect_refused(state, with(0, kBlock, 3 * kBlock + 1, {one}), header);  // beyond the write
  expect_refused(state, with(3 * kBlock, kBlock, 4 * kBlock + 1, {one}), header);
  expect_refused(state, with(0, kBlock, 3 * kBlock, {{0, kData, 0, 0}}), extent);
  expect_refused(state, with(0, kBlock, 3 * kBlock, {{0, kData, 4096, 2}}), extent);
  expect_refused(state, with(0, kBlock, 3 * kBlock, {{0, kData, 100, 0}}), extent);
  expect_refused(state, with(0, kBlock, 3 * kBlock, {{0, kData, 8192, 0}}), extent);
  expect_refused(state, with(0, kBlock, 3 * kBlock, {{0, kData - kBlock, 4096, 0}}), extent);
  expect_refused(state, with(0, kBlock, 3 * kBlock, {{0, kData + 1, 4096, 0}}), extent);
  // The v5 data area ends before the checksum table.
  expect_refused(state, with(0, kBlock, 3 * kBlock, {{0, 0x17FC0000, 4096, 0}}), extent);
  expect_refused(state, with(0, 2 * kBlock, 3 * kBlock, {one}), "v4 write extent lengths disagree");
  // A write inside the file with the old size applies.
  state.apply_journal_record(with(kBlock, kBlock, 3 * kBlock, {one}));
  EXPECT_EQ(state.files.at("f").metadata.size, 3 * kBlock);
}

TEST(ApplyWriteCow, ANewSizeThatLeavesTheWrittenRunBehindTheFileIsRefused) {
  // A file of 10,000 bytes, then a record that writes the block at 16384 but keeps the size:
  // its run would lie past the end of the file, which no checkpoint can hold again.
  auto pool = pool_with_file(layout_v5);
  PoolState& state = pool.s();
  CopyOnWriteRecord record = cow("f", 0, 3 * kBlock, 10000);
  record.extents = {{0, kData, 3 * kBlock, 0}};
  state.apply_journal_record(write_payload_cow(layout_v5, record));
  record = cow("f", 4 * kBlock, kBlock, 10000);
  record.extents = {{0, kData + 3 * kBlock, kBlock, 0}};
  for (uint64_t short_size : {uint64_t{10000}, 4 * kBlock}) {
    record.new_size = short_size;
    expect_refused(state, write_payload_cow(layout_v5, record), "invalid v4 write journal entry");
  }

  // One byte into the written block is what the shortest live write there leaves, and the
  // checkpoint of the result loads again.
  record.new_size = 4 * kBlock + 1;
  state.apply_journal_record(write_payload_cow(layout_v5, record));
  const std::vector<uint8_t> checkpoint = build_checkpoint_payload(state);
  state.load_checkpoint_payload(checkpoint);
  EXPECT_EQ(state.files.at("f").metadata.size, 4 * kBlock + 1);
  EXPECT_EQ(state.files.at("f").extent_map.size(), 2u);
}

TEST(ApplyWriteCow, AContinuationAtTheTailMergesIntoTheLastRun) {
  auto pool = pool_with_file(layout_v4);
  PoolState& state = pool.s();
  CopyOnWriteRecord record = cow("f", 0, kBlock, 100);
  record.extents = {{0, kData, 4096, 1}};
  state.apply_journal_record(write_payload_cow(layout_v4, record));
  record.file_offset = kBlock;
  record.new_size = kBlock + 10;
  record.extents = {{0, kData + kBlock, 4096, 1}};
  state.apply_journal_record(write_payload_cow(layout_v4, record));
  const FileEntry& f = state.files.at("f");
  ASSERT_EQ(f.extent_map.size(), 1u);
  EXPECT_EQ(f.extent_map.at(0), (Extent{0, kData, 2 * kBlock, 1}));
  EXPECT_EQ(f.metadata.size, kBlock + 10);
  EXPECT_EQ(state.data_tails[1], kData + 2 * kBlock);
}

class V6WriteRoots : public testing::Test {
 protected:
  void SetUp() override { pool_ = pool_with_file(layout_v6); }
  PoolState& state() { return pool_.s(); }
  std::vector<uint8_t> record(uint64_t physical, uint32_t length,
                              std::vector<ChecksumRootEntry> roots, uint64_t time = kTime) {
    CopyOnWriteRecord r = cow("f", 0, length, length);
    r.extents = {{0, physical, length, 0}};
    r.roots = std::move(roots);
    r.time = time;
    return write_payload_cow(layout_v6, r);
  }
  test::FormattedPool pool_;
};

TEST_F(V6WriteRoots, EachTouchedGroupNamesItsOtherPageOnce) {
  const uint64_t at = kData + 8 * kBlock;
  state().data_tails[0] = at;
  state().checksum_roots[0][0] = {1, 11};
  expect_refused(state(), record(at, 4096, {{0, 0, 1, 5}}), "v6 checksum root did not alternate");
  expect_refused(state(), record(at, 4096, {{0, 0, 2, 5}}), "invalid v6 checksum root update");
  expect_refused(state(), record(at, 4096, {{0, 1, 0, 5}}), "invalid v6 checksum root update");
  expect_refused(state(), record(at, 4096, {{1, 0, 0, 5}}), "invalid v6 checksum root update");
  expect_refused(state(), record(at, 4096, {}), "v6 write checksum-group count differs");
  expect_refused(state(), record(at, 4096, {{0, 0, 0, 5}}, 0), "invalid v6 modification time");

  state().apply_journal_record(record(at, 4096, {{0, 0, 0, 5}}, 1234));
  EXPECT_EQ(state().checksum_roots[0].at(0), (ChecksumRoot{0, 5}));
  EXPECT_EQ(state().files.at("f").metadata.last_write_time, 1234u);
  EXPECT_EQ(state().files.at("f").metadata.change_time, 1234u);
  EXPECT_EQ(state().files.at("f").metadata.creation_time, kTime);
}

TEST_F(V6WriteRoots, AnExtentAcrossAGroupBoundaryNeedsTwoEntries) {
  const uint64_t at = kData + kGroup - kBlock;
  state().data_tails[0] = at;
  expect_refused(state(), record(at, 8192, {{0, 0, 0, 5}}),
                 "v6 write checksum-group count differs");
  expect_refused(state(), record(at, 8192, {{0, 0, 0, 5}, {0, 0, 0, 5}}),
                 "invalid v6 checksum root update");
  state().apply_journal_record(record(at, 8192, {{0, 1, 0, 6}, {0, 0, 0, 5}}));
  EXPECT_EQ(state().checksum_roots[0],
            (std::map<uint64_t, ChecksumRoot>{{0, {0, 5}}, {1, {0, 6}}}));
}

TEST_F(V6WriteRoots, ADirectoryIsNotWritten) {
  state().apply_journal_record(create_payload(layout_v6, "d", kAnyMember, 1, 0x10, kTime));
  CopyOnWriteRecord r = cow("d", 0, kBlock, kBlock);
  r.extents = {{0, kData, 4096, 0}};
  r.roots = {{0, 0, 0, 5}};
  r.time = kTime;
  expect_refused(state(), write_payload_cow(layout_v6, r), "write targets a directory");
  r.path = "g";
  expect_refused(state(), write_payload_cow(layout_v6, r), "file not found: g",
                 ErrorCode::not_found);
}

}  // namespace
}  // namespace korven
