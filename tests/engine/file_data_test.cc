// Reading and writing file data through the pool handle: the common checks, the v1 to v3
// writes at member tails, run-log reads, and verified reads of v5 files.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/crc64.h"
#include "common/le.h"
#include "engine/error.h"
#include "engine/journal/journal_ops.h"
#include "engine/journal/journal_record.h"
#include "engine/space/data_checksum.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"

namespace korven {
namespace {

using test::DeviceCall;
using test::expect_error;
using K = DeviceCall::Kind;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSize = 384 * kMiB;

// The same seed always gives the same bytes, so a test can rebuild the data it expects.
std::vector<uint8_t> bytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> out(length);
  std::mt19937 rng(seed);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> read_all(Pool& pool, const std::string& path, uint64_t offset, size_t n) {
  // The buffer is filled with 0xCC, then cut to the count that read_file returns, so bytes past
  // the file's end never reach the result.
  std::vector<uint8_t> out(n, 0xCC);
  out.resize(pool.read_file(path, offset, out));
  return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WriteFileV1, LaterWritesShadowEarlierOnesAndGapsReadAsZeros) {
  auto p = test::make_formatted_pool({.layout = &layout_v1, .member_count = 2});
  Pool& pool = *p.pool;
  pool.create_file("f");
  const auto first = bytes(10, 1);
  const auto second = bytes(10, 2);
  EXPECT_EQ(pool.write_file("f", 0, first), 10u);
  EXPECT_EQ(p.s().data_tails[0], layout_v1.data_offset + 10);  // v1 takes exactly the length
  EXPECT_EQ(pool.write_file("f", 5, second), 10u);
  // The second write covers bytes 5 to 14, so the file is 15 bytes: the first five bytes of first,
  // then all of second.
  EXPECT_EQ(read_all(pool, "f", 0, 100),
            concat(std::vector<uint8_t>(first.begin(), first.begin() + 5), second));

  pool.write_file("f", 30, second);  // leaves [15, 30) unwritten
  const auto all = read_all(pool, "f", 10, 100);
  ASSERT_EQ(all.size(), 30u);
  // Indices 5 to 19 of this read are file bytes 15 to 29, the unwritten gap, and they read as
  // zeros.
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 5, all.begin() + 20), std::vector<uint8_t>(15, 0));
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 20, all.end()), second);
  // Offset 40 is the file's size (30 + 10), so nothing is read.
  EXPECT_EQ(read_all(pool, "f", 40, 10).size(), 0u);

  pool.create_file("empty");
  EXPECT_EQ(read_all(pool, "empty", 0, 10).size(), 0u);
}

TEST(WriteFileV2, AWriteTakesWholeBlocksOfItsPlacementMember) {
  auto p = test::make_formatted_pool({.layout = &layout_v2, .member_count = 2});
  Pool& pool = *p.pool;
  // Member 0 has one block less room than member 1, so the write is placed on member 1.
  p.s().data_tails[0] += kBlock;  // member 1 has more room
  pool.create_file("f");
  const uint64_t tail = p.s().data_tails[1];
  pool.write_file("f", 0, bytes(10, 3));
  EXPECT_EQ(p.s().data_tails[1], tail + kBlock);
  // The rest of the block after the 10 data bytes is written as zeros.
  EXPECT_EQ(p.disks[1]->peek(tail + 10, kBlock - 10), std::vector<uint8_t>(kBlock - 10, 0));
  EXPECT_EQ(read_all(pool, "f", 0, 20), bytes(10, 3));

  p.s().data_tails[1] = kSize - kBlock;
  // Member 1 has one block left, but kBlock + 1 bytes need two, so the write is refused.
  expect_error([&] { pool.write_file("f", 0, bytes(kBlock + 1, 4)); },
               "member is out of data space", ErrorCode::out_of_space);
  EXPECT_TRUE(p.s().writable);
}

TEST(WriteFileV3, PiecesGoToTheMembersWithTheMostRoom) {
  auto p = test::make_formatted_pool({.layout = &layout_v3, .member_count = 2});
  Pool& pool = *p.pool;
  pool.create_file("f");
  // Member 0 has two blocks of room and member 1 has one.
  p.s().data_tails = {kSize - 2 * kBlock, kSize - kBlock};
  for (auto& disk : p.disks) disk->clear_calls();
  const auto data = bytes(10 * 1024, 5);
  // 10 KiB is 8192 + 2048 bytes: member 0, with the most room, takes two full blocks, and member 1
  // takes the 2048-byte rest.
  EXPECT_EQ(pool.write_file("f", 0, data), data.size());
  EXPECT_EQ(p.s().files.at("f").extents, (std::vector<Extent>{{0, kSize - 2 * kBlock, 8192, 0},
                                                              {8192, kSize - kBlock, 2048, 1}}));
  EXPECT_EQ(p.s().data_tails, (std::vector<uint64_t>{kSize, kSize}));
  // The 2 KiB remainder went out as one full block, then each member was flushed.
  EXPECT_EQ(p.disks[1]->calls()[0], (DeviceCall{K::write, kSize - kBlock, kBlock}));
  EXPECT_EQ(p.disks[1]->calls()[1], (DeviceCall{K::flush, 0, 0}));
  EXPECT_EQ(read_all(pool, "f", 0, data.size()), data);

  // Both tails are now at kSize, so no member has room for even one byte.
  expect_error([&] { pool.write_file("f", 0, bytes(1, 6)); }, "pool is out of data space",
               ErrorCode::out_of_space);
  EXPECT_TRUE(p.s().writable);
}

TEST(WriteFileV3, AFullJournalRefusesTheWriteBeforeAnyData) {
  auto p = test::make_formatted_pool({.layout = &layout_v3});
  Pool& pool = *p.pool;
  pool.create_file("f");
  const uint64_t end = layout_v3.journal_offset + layout_v3.journal_size;
  // One byte less than two blocks of journal room; the line after the check shows that exactly two
  // blocks are enough.
  p.s().journal_position = end - 2 * kBlock + 1;
  p.disks[0]->clear_calls();
  expect_error([&] { pool.write_file("f", 0, bytes(100, 7)); }, "metadata journal is full",
               ErrorCode::full);
  // No device call at all: the write is refused before any data I/O.
  EXPECT_TRUE(p.disks[0]->calls().empty());
  EXPECT_TRUE(p.s().writable);
  p.s().journal_position = end - 2 * kBlock;
  pool.write_file("f", 0, bytes(100, 7));
}

TEST(WriteFile, CommonChecks) {
  auto p = test::make_formatted_pool({.layout = &layout_v6});
  Pool& pool = *p.pool;
  pool.create_file("f");
  pool.create_file("ro", 0x1);
  pool.create_directory("d");
  const std::vector<uint8_t> none;
  std::vector<uint8_t> small(16);
  // Never read: the length is refused before anything looks at the bytes.
  const std::span<const uint8_t> huge(small.data(), size_t{0x100000000});
  expect_error([&] { pool.write_file("nope", 0, huge); }, "write is too large",
               ErrorCode::invalid_argument);
  // An offset of UINT64_MAX - 3 plus 16 bytes would wrap past 2^64.
  expect_error([&] { pool.write_file("f", UINT64_MAX - 3, small); }, "write is too large",
               ErrorCode::invalid_argument);
  expect_error([&] { pool.write_file("nope", 0, small); }, "file not found: nope",
               ErrorCode::not_found);
  expect_error([&] { pool.write_file("d", 0, small); }, "cannot write a directory",
               ErrorCode::invalid_argument);
  // A read-only file refuses even an empty write.
  expect_error([&] { pool.write_file("ro", 0, none); }, "file is read-only",
               ErrorCode::access_denied);
  const uint64_t sequence = p.s().next_sequence;
  EXPECT_EQ(pool.write_file("f", 0, none), 0u);
  // An empty write to a writable file returns 0 and uses up no sequence number.
  EXPECT_EQ(p.s().next_sequence, sequence);
  expect_error([&] { read_all(pool, "d", 0, 1); }, "cannot read a directory",
               ErrorCode::invalid_argument);
}

TEST(WriteFile, AFailedDataWriteOrFlushLeavesThePoolReadOnly) {
  for (const FormatLayout* layout : {&layout_v2, &layout_v3}) {
    for (const bool flush : {false, true}) {
      SCOPED_TRACE(layout->version);
      auto p = test::make_formatted_pool({.layout = layout, .member_count = 2});
      p.pool->create_file("f");
      for (auto* device : p.devices) {  // the next write, or flush, of every member fails
        device->set_plan(flush ? test::FailurePlan{.fail_flush_at = device->flushes() + 1}
                               : test::FailurePlan{.fail_write_at = device->writes() + 1});
      }
      EXPECT_THROW(p.pool->write_file("f", 0, bytes(5000, 8)), Error);
      // After the failure, the pool is read-only and the file's size is still 0.
      EXPECT_FALSE(p.s().writable);
      EXPECT_EQ(p.s().files.at("f").metadata.size, 0u);
      for (auto* device : p.devices) device->set_plan({});
      // Clearing the failure plans does not make the pool writable again.
      expect_error([&] { p.pool->write_file("f", 0, bytes(10, 8)); },
                   "pool is read-only after journal divergence or a failed write",
                   ErrorCode::read_only);
    }
  }
}

TEST(ReadFile, V5DamageIsReportedWithThePath) {
  auto p = test::make_formatted_pool({.layout = &layout_v5});
  Pool& pool = *p.pool;
  pool.create_file("f");
  const auto data = bytes(3 * kBlock, 9);
  pool.write_file("f", 0, data);
  EXPECT_EQ(read_all(pool, "f", 100, data.size()),
            std::vector<uint8_t>(data.begin() + 100, data.end()));

  const Extent& run = p.s().files.at("f").extent_map.at(0);
  // Flipping every bit makes sure the stored byte differs from what was written.
  const uint8_t poison = data[kBlock + 7] ^ 0xFF;
  p.disks[0]->poke(run.physical_offset + kBlock + 7, &poison, 1);
  // This read touches only block 0, so the damage in block 1 goes unnoticed.
  EXPECT_EQ(read_all(pool, "f", 0, 100), std::vector<uint8_t>(data.begin(), data.begin() + 100));
  expect_error([&] { read_all(pool, "f", 0, data.size()); },
               "file f: v5 data checksum mismatch on member 0 at physical offset " +
                   std::to_string(run.physical_offset + kBlock),
               ErrorCode::corrupt);
}

TEST(ReadFileRange, PartialBatchesAndHolesOfAV6File) {
  auto p = test::make_formatted_pool({.layout = &layout_v6, .member_count = 2});
  Pool& pool = *p.pool;
  pool.create_file("f");
  // Two writes with a hole between them, the second past 256 blocks so that a read spans
  // more than one verified batch.
  const auto head = bytes(300 * kBlock + 123, 10);
  const auto tail = bytes(5000, 11);
  pool.write_file("f", 0, head);
  pool.write_file("f", 310 * kBlock + 1, tail);
  std::vector<uint8_t> expected = head;
  // Zeros fill the hole from the end of head up to the second write's offset.
  expected.resize(310 * kBlock + 1, 0);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(read_all(pool, "f", 0, expected.size() + 10), expected);
  // The offsets cover a read starting in block 0, one straddling a block boundary, one crossing
  // the 256-block batch boundary, and one running from the end of head into the hole.
  for (uint64_t offset : {uint64_t{1}, 4095 * uint64_t{1}, 256 * kBlock - 5, 300 * kBlock + 100}) {
    EXPECT_EQ(read_all(pool, "f", offset, 3 * kBlock + 17),
              std::vector<uint8_t>(expected.begin() + offset,
                                   expected.begin() + offset + 3 * kBlock + 17))
        << offset;
  }
}

}  // namespace
}  // namespace korven
