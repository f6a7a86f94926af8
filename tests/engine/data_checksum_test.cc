// Checksum geometry, v6 page building and the checkpoint guard, and verified v5 and v6 reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/crc64.h"
#include "common/le.h"
#include "engine/error.h"
#include "engine/member/pool_member.h"
#include "engine/space/data_checksum.h"
#include "engine/state/pool.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"

namespace korven {
namespace {

using test::DeviceCall;
using test::expect_error;
using K = DeviceCall::Kind;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kData = 0x10000000;
constexpr uint64_t kGroup = 512 * kBlock;  // data bytes per checksum group

std::vector<uint8_t> blocks_of(uint64_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count * kBlock);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i / 7);
  return bytes;
}

// Stores `data` at `physical` of member 0 as a committed v6 write would leave it: the data, its
// new page and the live root.
void store_v6(PoolState& state, uint64_t physical, const std::vector<uint8_t>& data) {
  const std::vector<Extent> extents{{0, physical, static_cast<uint32_t>(data.size()), 0}};
  PoolMember& member = *state.members[0];
  member.write(physical, data.data(), data.size());
  for (const ChecksumPageUpdate& u : build_v6_checksum_pages(state, extents, data, 0)) {
    member.write(v6_checksum_page_offset(member.header.member_size, u.group, u.page),
                 u.bytes.data(), u.bytes.size());
    state.checksum_roots[0][u.group] = {u.page, u.page_crc};
  }
}

TEST(ChecksumGeometry, AreaStartsOfSmallAndTinyMembers) {
  EXPECT_EQ(checksum_area_start(5, 384 * kMiB), 0x17FC0000u);
  EXPECT_EQ(checksum_area_start(6, 384 * kMiB), 0x17F80000u);
  EXPECT_EQ(v6_checksum_page_offset(384 * kMiB, 1, 1), 0x17F80000u + 8192 + 4096);
  EXPECT_EQ(checksum_area_start(6, kData + 12288), 0x10001000u);
  EXPECT_EQ(v5_checksum_entry_offset(384 * kMiB, kData + 3 * kBlock), 0x17FC0000u + 24);
}

TEST(BuildV6ChecksumPages, FirstWriteStartsPageAAndTheNextAlternatesCarryingEntries) {
  auto pool = test::make_formatted_pool({});
  PoolState& state = pool.s();
  const auto first = blocks_of(1, 1);
  auto updates = build_v6_checksum_pages(state, {{0, kData, 4096, 0}}, first, 0);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].page, 0);
  EXPECT_EQ(updates[0].group, 0u);
  EXPECT_EQ(get_u64(updates[0].bytes.data(), 0), crc64(first.data(), kBlock));
  EXPECT_EQ(updates[0].page_crc, crc64(updates[0].bytes.data(), kBlock));
  for (size_t i = 8; i < kBlock; ++i) ASSERT_EQ(updates[0].bytes[i], 0);

  store_v6(state, kData, first);
  const auto second = blocks_of(1, 2);
  // The second block of the file at physical block 1; the buffer starts at file offset 4096.
  updates = build_v6_checksum_pages(state, {{kBlock, kData + kBlock, 4096, 0}}, second, kBlock);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].page, 1);
  EXPECT_EQ(get_u64(updates[0].bytes.data(), 0), crc64(first.data(), kBlock));
  EXPECT_EQ(get_u64(updates[0].bytes.data(), 8), crc64(second.data(), kBlock));
}

TEST(BuildV6ChecksumPages, AnExtentAcrossAGroupBoundaryTouchesTwoGroups) {
  auto pool = test::make_formatted_pool({});
  const auto data = blocks_of(2, 3);
  auto updates =
      build_v6_checksum_pages(pool.s(), {{0, kData + kGroup - kBlock, 8192, 0}}, data, 0);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].group, 0u);
  EXPECT_EQ(get_u64(updates[0].bytes.data(), 511 * 8), crc64(data.data(), kBlock));
  EXPECT_EQ(updates[1].group, 1u);
  EXPECT_EQ(get_u64(updates[1].bytes.data(), 0), crc64(data.data() + kBlock, kBlock));
}

TEST(BuildV6ChecksumPages, At255GroupsAcceptedAt256Refused) {
  auto pool = test::make_formatted_pool({.member_size = 1024 * kMiB});
  std::vector<Extent> extents;
  for (uint64_t g = 0; g < 256; ++g) extents.push_back({g * kBlock, kData + g * kGroup, 4096, 0});
  const auto data = blocks_of(256, 4);
  std::vector<Extent> fewer(extents.begin(), extents.end() - 1);
  EXPECT_EQ(build_v6_checksum_pages(pool.s(), fewer, data, 0).size(), 255u);
  expect_error([&] { build_v6_checksum_pages(pool.s(), extents, data, 0); },
               "v6 write touches too many checksum groups", ErrorCode::full);
}

TEST(BuildV6ChecksumPages, DamagedActivePageFailsOnlyWhenTheGroupHoldsData) {
  auto pool = test::make_formatted_pool({});
  PoolState& state = pool.s();
  const auto data = blocks_of(1, 5);
  store_v6(state, kData, data);
  state.checksum_roots[0][0].page_crc ^= 1;  // the stored page no longer matches its root
  const std::vector<Extent> next{{0, kData + kBlock, 4096, 0}};

  // No entry has a run in the group: it starts again from zeros, on the other page.
  auto updates = build_v6_checksum_pages(state, next, data, 0);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].page, 1);
  EXPECT_EQ(get_u64(updates[0].bytes.data(), 0), 0u);

  FileEntry& entry = state.files["f"];
  entry.path = "f";
  entry.extent_map[0] = {0, kData, 4096, 0};
  EXPECT_TRUE(state.checksum_group_has_data(0, 0));
  EXPECT_FALSE(state.checksum_group_has_data(0, 1));
  expect_error([&] { build_v6_checksum_pages(state, next, data, 0); },
               "v6 active checksum page is damaged on member 0 group 0", ErrorCode::corrupt);
}

TEST(EnsurePagesNotInCheckpoint, ACheckpointFreesThePageOrTheWriteIsRefused) {
  auto pool = test::make_formatted_pool({});
  PoolState& state = pool.s();
  ChecksumPageUpdate update;
  update.page = 1;
  state.ensure_pages_not_in_checkpoint({update});  // no checkpoint root: nothing to do
  EXPECT_EQ(state.checkpoint_generation, 1u);

  // The checkpoint still selects page 1 while the live root has moved on to page 0.
  state.checkpoint_roots[0][0] = {1, 7};
  state.checksum_roots[0][0] = {0, 8};
  state.ensure_pages_not_in_checkpoint({update});
  EXPECT_EQ(state.checkpoint_generation, 2u);
  EXPECT_EQ(state.checkpoint_roots[0].at(0), (ChecksumRoot{0, 8}));

  update.page = 0;  // the live page itself: a new checkpoint selects it again
  expect_error([&] { state.ensure_pages_not_in_checkpoint({update}); },
               "v6 checksum page is still selected by the checkpoint", ErrorCode::corrupt);
  EXPECT_TRUE(state.writable);
}

TEST(EnsurePagesNotInCheckpoint, AFailedCheckpointLeavesThePoolReadOnly) {
  auto pool = test::make_formatted_pool({});
  PoolState& state = pool.s();
  state.checkpoint_roots[0][0] = {0, 7};
  ChecksumPageUpdate update;
  pool.devices[0]->set_plan({.fail_write_at = 1});
  expect_error([&] { state.ensure_pages_not_in_checkpoint({update}); }, "member image write failed",
               ErrorCode::io);
  EXPECT_FALSE(state.writable);
}

TEST(ReadVerifiedV6, ABatchNeverCrossesAGroup) {
  auto pool = test::make_formatted_pool({});
  PoolState& state = pool.s();
  const uint64_t start = kData + 500 * kBlock;
  const auto data = blocks_of(256, 6);
  store_v6(state, start, data);
  pool.disks[0]->clear_calls();
  std::vector<uint8_t> out(data.size());
  state.read_verified_v6(0, start, out, nullptr);
  EXPECT_EQ(out, data);
  const uint64_t pages = checksum_area_start(6, 384 * kMiB);
  // The pages of the two groups lie side by side and come in one read (group 0's active page A
  // through group 1's page B); the data still comes one group at a time.
  EXPECT_EQ(pool.disks[0]->calls(),
            (std::vector<DeviceCall>{{K::read, pages, 4 * 4096},
                                     {K::read, start, 12 * kBlock},
                                     {K::read, start + 12 * kBlock, 244 * kBlock}}));
}

TEST(ReadVerifiedV6, MissingPagesAndBadBlocksWithAndWithoutAList) {
  auto pool = test::make_formatted_pool({});
  PoolState& state = pool.s();
  const auto data = blocks_of(3, 7);
  store_v6(state, kData, data);
  uint8_t poison = 0xEE;
  pool.disks[0]->poke(kData + kBlock + 17, &poison, 1);

  std::vector<uint8_t> out(3 * kBlock);
  std::vector<uint64_t> bad;
  state.read_verified_v6(0, kData, out, &bad);
  EXPECT_EQ(bad, (std::vector<uint64_t>{1}));
  expect_error(
      [&] { state.read_verified_v6(0, kData, out, nullptr); },
      "v6 data checksum mismatch on member 0 at physical offset " + std::to_string(kData + kBlock),
      ErrorCode::corrupt);

  // A group without a root: every block of its batch is bad and its bytes are not touched.
  std::vector<uint8_t> untouched(2 * kBlock, 0x5A);
  bad.clear();
  state.read_verified_v6(0, kData + kGroup, untouched, &bad);
  EXPECT_EQ(bad, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(untouched, std::vector<uint8_t>(2 * kBlock, 0x5A));
  expect_error([&] { state.read_verified_v6(0, kData + kGroup, untouched, nullptr); },
               "v6 checksum page is missing or damaged on member 0 group 1", ErrorCode::corrupt);
}

TEST(ReadVerifiedV5, MiddleBlockMismatchWithAndWithoutAList) {
  auto pool = test::make_formatted_pool({.layout = &layout_v5});
  PoolState& state = pool.s();
  const auto data = blocks_of(3, 8);
  pool.disks[0]->poke(kData + kBlock, data.data(), data.size());
  std::vector<uint8_t> table(24);
  for (uint64_t k = 0; k < 3; ++k) put_u64(table.data(), k * 8, crc64(&data[k * kBlock], kBlock));
  pool.disks[0]->poke(v5_checksum_entry_offset(384 * kMiB, kData + kBlock), table.data(), 24);

  std::vector<uint8_t> out(3 * kBlock);
  std::vector<uint64_t> bad;
  state.read_verified_v5(0, kData + kBlock, out, &bad);
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(out, data);

  uint8_t poison = 0;
  pool.disks[0]->poke(kData + 2 * kBlock + 4095, &poison, 1);
  state.read_verified_v5(0, kData + kBlock, out, &bad);
  EXPECT_EQ(bad, (std::vector<uint64_t>{1}));
  expect_error([&] { state.read_verified_v5(0, kData + kBlock, out, nullptr); },
               "v5 data checksum mismatch on member 0 at physical offset " +
                   std::to_string(kData + 2 * kBlock),
               ErrorCode::corrupt);
}

// Returns how many reads of `disk` since its log was cleared went to the checksum area.
size_t checksum_area_reads(const test::MemoryDisk& disk, uint32_t version) {
  const uint64_t area = checksum_area_start(version, disk.size());
  size_t count = 0;
  for (const DeviceCall& call : disk.calls()) count += call.kind == K::read && call.offset >= area;
  return count;
}

// Returns the data bytes of `path` read front to back in pieces of 1 MiB.
std::vector<uint8_t> read_sequentially(Pool& pool, std::string_view path, uint64_t size) {
  std::vector<uint8_t> out(size);
  for (uint64_t at = 0; at < size; at += kMiB) {
    pool.read_file(path, at, std::span<uint8_t>(out).subspan(at, std::min(kMiB, size - at)));
  }
  return out;
}

TEST(ChecksumPageCache, SequentialReadsReadEachPageOnceAndAWriteDropsIt) {
  for (const FormatLayout* layout : {&layout_v5, &layout_v6}) {
    SCOPED_TRACE(layout->version);
    auto pool = test::make_formatted_pool({.layout = layout});
    Pool& p = *pool.pool;
    test::MemoryDisk& disk = *pool.disks[0];
    // Two and a half groups from the data offset: each group's page serves four reads.
    std::vector<uint8_t> data = blocks_of(1280, 9);
    p.create_file("f");
    ASSERT_EQ(p.write_file("f", 0, data), data.size());
    ASSERT_EQ(pool.s().find_entry("f").extent_map.begin()->second.physical_offset, kData);

    disk.clear_calls();
    EXPECT_EQ(read_sequentially(p, "f", data.size()), data);
    // v5 reads its table page per group. v6 reads group 0's page with the first read; the
    // reads that follow form a stream, so group 1's miss fetches the pages of the groups
    // ahead too, group 2's among them.
    EXPECT_EQ(checksum_area_reads(disk, layout->version), layout->version == 6 ? 2u : 3u);

    // The write reads block 1100 (keeping group 2's page), moves it to the tail, also in
    // group 2, and changes its entries (v5 in the same table page): the read must see the new
    // bytes checked against the new entries, not the kept page.
    const std::vector<uint8_t> patch = blocks_of(1, 77);
    ASSERT_EQ(p.write_file("f", 1100 * kBlock, patch), kBlock);
    const uint64_t moved = pool.s().find_entry("f").extent_map.at(1100 * kBlock).physical_offset;
    ASSERT_EQ(moved, kData + 1280 * kBlock);
    std::vector<uint8_t> out(kBlock);
    p.read_file("f", 1100 * kBlock, out);
    EXPECT_EQ(out, patch);
    std::copy(patch.begin(), patch.end(), data.begin() + 1100 * kBlock);
    EXPECT_EQ(read_sequentially(p, "f", data.size()), data);

    // Every block is still checked while its page is kept: damage after the page was read
    // is found.
    p.read_file("f", 0, out);  // keeps the page of group 0
    const uint8_t poison = 0xEE;
    disk.poke(kData + 5 * kBlock, &poison, 1);
    disk.clear_calls();
    expect_error([&] { p.read_file("f", 5 * kBlock, out); },
                 "file f: v" + std::to_string(layout->version) +
                     " data checksum mismatch on member 0 at physical offset " +
                     std::to_string(kData + 5 * kBlock),
                 ErrorCode::corrupt);
    EXPECT_EQ(checksum_area_reads(disk, layout->version), 0u);
  }
}

TEST(ReadVerified, LengthMustBeAWholeNonZeroNumberOfBlocks) {
  auto v5 = test::make_formatted_pool({.layout = &layout_v5});
  auto v6 = test::make_formatted_pool({});
  std::vector<uint8_t> out(4095);
  for (size_t length : {size_t{0}, size_t{4095}}) {
    std::span<uint8_t> span(out.data(), length);
    expect_error([&] { v5.s().read_verified_v5(0, kData, span, nullptr); },
                 "invalid v5 checksum read length", ErrorCode::invalid_argument);
    expect_error([&] { v6.s().read_verified_v6(0, kData, span, nullptr); },
                 "invalid v6 checksum read length", ErrorCode::invalid_argument);
  }
}

}  // namespace
}  // namespace korven
